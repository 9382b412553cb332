// The control strip above the service's site. It calls no command: each button asks the native side by
// navigating to the program's request scheme.
import './strip.css';


function request(path: string): void {
    window.location.href = `orvane-desktop://window/${path}`;
}

for (const button of document.querySelectorAll<HTMLButtonElement>('button[data-request]')) {
    button.addEventListener('click', () => request(button.dataset.request ?? ''));
}

const seed = window.__orvaneSeed;
document.documentElement.dataset.narrow = String(seed?.restoresNext ?? false);
document.documentElement.dataset.theme = seed?.theme === 'light' ? 'light' : 'dark';
document.documentElement.dataset.controls = String(seed?.controls ?? false);

window.__orvaneWidth = (narrow) => {
    document.documentElement.dataset.narrow = String(narrow);
};
window.__orvaneTheme = (theme) => {
    document.documentElement.dataset.theme = theme === 'light' ? 'light' : 'dark';
};
