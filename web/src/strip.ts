// The control strip above the service's site. It calls no command and listens to no event: each button
// asks the native side by navigating to the program's request scheme, and the native side tells it the
// width and the theme through the two page functions.
import './strip.css';

export function sendStripAction(action: string): void {
    window.location.href = `orvane-desktop://window/${action}`;
}

export function setWidthState(narrow: boolean): void {
    document.body.dataset.width = narrow ? 'narrow' : 'wide';
    const button = document.getElementById('width');
    if (button) {
        const title = narrow ? 'Back to full width' : 'Make this window narrower';
        button.title = title;
        button.setAttribute('aria-label', title);
    }
}

export function setStripTheme(theme: string | null | undefined): void {
    document.documentElement.dataset.theme = theme ?? 'dark';
}

// A line from the native side (where a download went), as text; it stays until the next one.
export function showNotice(text: string): void {
    const notice = document.getElementById('notice');
    if (notice) {
        notice.textContent = text;
        notice.title = text;
        notice.hidden = text === '';
    }
}

export function setControls(own: boolean): void {
    document.body.dataset.controls = own ? 'own' : 'system';
}

document.getElementById('settings')?.addEventListener('click', () => sendStripAction('settings'));
document.getElementById('width')?.addEventListener('click', () => sendStripAction('width'));
for (const id of ['minimize', 'maximize', 'close']) {
    document.getElementById(id)?.addEventListener('click', () => sendStripAction(id));
}

const seed = window.__orvaneSeed;
setWidthState(seed?.restoresNext ?? false);
setStripTheme(seed?.theme ?? 'dark');
setControls(seed?.controls ?? false);

window.__orvaneWidth = setWidthState;
window.__orvaneTheme = setStripTheme;
window.__orvaneNotice = showNotice;
