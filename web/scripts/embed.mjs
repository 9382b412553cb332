// Describes the built pages for the program: a Qt resource list of every file in dist/ and a manifest
// with the keys, the hash source of every script file and the inline-script hashes of each page, so the
// served policy admits exactly the scripts built with it; and the same table as C++ source, for the
// program that has no Qt resources (the Windows one).
// Usage: node scripts/embed.mjs <dist folder> <output folder>
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';

const [distArg, outArg] = process.argv.slice(2);
if (!distArg || !outArg) {
    console.error('usage: embed.mjs <dist> <out>');
    process.exit(2);
}
const dist = resolve(distArg);
const out = resolve(outArg);

function walk(folder) {
    return readdirSync(folder).flatMap((name) => {
        const path = join(folder, name);
        return statSync(path).isDirectory() ? walk(path) : [path];
    });
}

const hashSource = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

const files = walk(dist)
    .map((path) => ({ path, key: '/' + relative(dist, path).split(sep).join('/') }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));

const scriptSources = files.filter((f) => f.key.endsWith('.js')).map((f) => hashSource(readFileSync(f.path)));

const inlineSources = {};
for (const file of files.filter((f) => f.key.endsWith('.html'))) {
    const html = readFileSync(file.path, 'utf8');
    inlineSources[file.key] = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)]
        .filter((m) => !/\bsrc\s*=/i.test(m[1]) && m[2].length > 0)
        .map((m) => hashSource(Buffer.from(m[2], 'utf8')));
}

mkdirSync(out, { recursive: true });
const manifest = { entries: files.map((f) => f.key), script_sources: scriptSources, inline_sources: inlineSources };
writeFileSync(join(out, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
const lines = files.map((f) => `    <file alias="${escape(f.key.slice(1))}">${escape(f.path)}</file>`);
lines.push(`    <file alias="manifest.json">${escape(join(out, 'manifest.json'))}</file>`);
const qrc = `<!DOCTYPE RCC><RCC version="1.0">\n  <qresource prefix="/orvane-web">\n${lines.join('\n')}\n  </qresource>\n</RCC>\n`;
writeFileSync(join(out, 'orvane_web.qrc'), qrc);
// The table in C++: each file's bytes as an array, the hash sources beside them.
const cString = (text) => JSON.stringify(text); // the keys and sources are ASCII without escapes C lacks
const arrays = files.map((f, i) => {
    const bytes = [...readFileSync(f.path)].map((b) => `'\\x${b.toString(16).padStart(2, '0')}'`);
    const rows = [];
    for (let at = 0; at < bytes.length; at += 24) {
        rows.push('    ' + bytes.slice(at, at + 24).join(','));
    }
    return `const char FILE_${i}[] = {\n${rows.join(',\n')}\n};`;
});
const entries = files.map((f, i) => {
    const inline = (inlineSources[f.key] ?? []).map(cString).join(', ');
    return `        {${cString(f.key)}, std::string(FILE_${i}, sizeof(FILE_${i})), {${inline}}},`;
});
const cpp = `// Written by web/scripts/embed.mjs from the built pages.
#include "shell/embedded_assets.hpp"

namespace shell {

namespace {

${arrays.join('\n\n')}

} // namespace

std::shared_ptr<const AssetTable> embedded_assets() {
    static const auto table = std::make_shared<const MemoryAssetTable>(
        std::vector<MemoryAssetTable::Entry>{
${entries.join('\n')}
        },
        std::vector<std::string>{${scriptSources.map(cString).join(', ')}});
    return table;
}

} // namespace shell
`;
writeFileSync(join(out, 'orvane_web_assets.cpp'), cpp);
console.log(`embed: ${files.length} files, ${scriptSources.length} script hashes`);
