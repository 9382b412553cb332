// The main page's theme: the desktop's override (the seed, then window.__orvaneTheme), else the
// account's theme, with "system" following the colour-scheme query.
import { isDark, themeOverride } from './decisions';
import { currentAccount } from './page';

const systemDark = matchMedia('(prefers-color-scheme: dark)');
let override = themeOverride(window.__orvaneSeed?.theme);

export function applyTheme(): void {
    const dark = isDark(override, currentAccount(), systemDark.matches);
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
}

// The page function, one theme now, and the colour-scheme watch.
export function wireTheme(): void {
    window.__orvaneTheme = (theme) => {
        override = themeOverride(theme);
        applyTheme();
    };
    applyTheme();
    systemDark.addEventListener('change', () => {
        if (override === null && currentAccount()?.theme === 'system') {
            applyTheme();
        }
    });
}
