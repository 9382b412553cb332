import { defineConfig } from 'vite';

// Three pages, each with one script and one style sheet; the bridge module and the module-preload loader
// become chunks of their own that the pages preload.
export default defineConfig({
    base: '/',
    server: { port: 5273, strictPort: true },
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        target: 'es2020',
        assetsInlineLimit: 0,
        modulePreload: { polyfill: true },
        rollupOptions: {
            input: {
                main: 'index.html',
                overlay: 'overlay.html',
                strip: 'strip.html',
            },
            // What the main and bar pages share (the bridge and the element lookups) is one chunk, named
            // for the bridge.
            output: { manualChunks: (id) => (/\/src\/(event|dom)\.ts$/.test(id) ? 'event' : undefined) },
        },
    },
});
