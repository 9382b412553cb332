// The dictation bar's page: status, level wave, timer, live words, copy offer, the template picker and
// the orb. Words, error texts and template names come from outside and are only ever set as text.
import { element } from './dom';
import { invoke, listen } from './event';
import { OrbAnimation, bitmapSize, drawOrb, pixelRatio } from './overlay/orb';
import { TemplatePicker } from './overlay/picker-view';
import { type PartBox, shapeParts } from './overlay/shape';
import { type StatusStep, reloadsBar, statusSteps } from './overlay/status';
import { Stopwatch, timerText } from './overlay/timer';
import { WAVE_BARS, WAVE_FLOOR_PX, emptyWave, pushWave, waveHeight } from './overlay/wave';
import './overlay.css';

interface StateEvent {
    status: string;
    message?: string;
}

interface InterimEvent {
    text: string;
    interim: string;
}

// The timer wakes the page only while it runs, that is while a latched dictation records.
const TICK_MS = 250;
const COPY_SWEEP_MS = 5000;
const COPIED_PAUSE_MS = 900;

const bar = element('bar');
const timer = element('timer');
const wave = element('wave');
const orbCanvas = element<HTMLCanvasElement>('orb');
const statusLabel = element('status');
const groups = [element('controls-lead'), element('controls-trail')];
const preview = element('preview');
const previewFinal = element('preview-final');
const previewInterim = element('preview-interim');
const discard = element<HTMLButtonElement>('discard');
const copy = element<HTMLButtonElement>('copy');
const copyLabel = element('copy-label');
const menu = element('template-menu');

const picker = new TemplatePicker(
    {
        bar,
        timer,
        picker: element('picker'),
        button: element('template-button'),
        label: element('template-label'),
        menu,
        search: element('template-search'),
        list: element('template-list'),
        empty: element('template-empty'),
    },
    invoke,
);

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

// Level wave.
const levels = emptyWave();
const waveBars: HTMLSpanElement[] = [];

function pushLevel(level: unknown): void {
    pushWave(levels, level);
    for (let i = 0; i < WAVE_BARS; i++) {
        waveBars[i].style.height = `${waveHeight(levels[i])}px`;
    }
}

function clearWave(): void {
    levels.fill(0);
    for (const span of waveBars) {
        span.style.height = `${WAVE_FLOOR_PX}px`;
    }
}

// Timer, on the wall clock.
const stopwatch = new Stopwatch(() => Date.now());
let tick: ReturnType<typeof setInterval> | undefined;

function renderTimer(): void {
    timer.textContent = timerText(stopwatch.elapsed());
}

function startTimer(): void {
    if (stopwatch.start()) {
        tick = setInterval(renderTimer, TICK_MS);
        renderTimer();
    }
}

function stopTimer(): void {
    if (stopwatch.stop()) {
        clearInterval(tick);
        tick = undefined;
    }
}

function resetTimer(): void {
    stopTimer();
    stopwatch.reset();
    renderTimer();
}

// Bubble.
function hideBubble(): void {
    preview.hidden = true;
    preview.dataset.tone = '';
    previewFinal.textContent = '';
    previewInterim.textContent = '';
}

function showInterim(event: InterimEvent | null): void {
    const final = text(event?.text);
    const interim = text(event?.interim);
    if (final === '' && interim === '') {
        hideBubble();
        return;
    }
    preview.hidden = false;
    preview.dataset.tone = '';
    previewFinal.textContent = final;
    previewInterim.textContent = interim === '' ? '' : final === '' ? interim : ` ${interim}`;
}

function showError(message: string): void {
    preview.hidden = false;
    preview.dataset.tone = 'error';
    previewFinal.textContent = message;
    previewInterim.textContent = '';
}

function hideError(): void {
    if (preview.dataset.tone === 'error') {
        hideBubble();
    }
}

// Orb.
const ratio = pixelRatio(window.devicePixelRatio);
const orb = new OrbAnimation(
    (t) => drawOrb(orbCanvas, ratio, t),
    window.matchMedia('(prefers-reduced-motion: reduce)').matches,
    {
        request: (fn) => requestAnimationFrame(fn),
        cancel: (handle) => cancelAnimationFrame(handle),
        now: () => performance.now(),
    },
);

// Collapse and expand.
let collapsed = false;

function collapseBar(): void {
    if (collapsed) {
        return;
    }
    collapsed = true;
    orbCanvas.hidden = false;
    orb.start();
    for (const group of groups) {
        group.style.width = `${group.getBoundingClientRect().width}px`;
    }
    void bar.offsetWidth; // the fixed widths must be laid out before they shrink, or nothing animates
    bar.dataset.collapsed = 'true';
    for (const group of groups) {
        group.style.width = '0px';
    }
}

function expandBar(): void {
    if (!collapsed) {
        return;
    }
    collapsed = false;
    orb.stop();
    orbCanvas.hidden = true;
    delete bar.dataset.collapsed;
    for (const group of groups) {
        group.style.width = '';
    }
}

// The window's shape follows the parts that show: the bubble, the bar and the menu.
const shaped = [preview, bar, menu];
let shapeQueued = false;
let sentShape = '';

function partBox(part: HTMLElement): PartBox {
    const r = part.getBoundingClientRect();
    const radius = parseFloat(getComputedStyle(part).borderTopLeftRadius);
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, radius };
}

function sendShape(): void {
    shapeQueued = false;
    const parts = shapeParts(shaped.map(partBox), window.innerWidth, window.innerHeight);
    const key = JSON.stringify(parts);
    if (key === sentShape) {
        return;
    }
    sentShape = key;
    invoke('set_bar_shape', { parts }).catch(() => {
        sentShape = '';
    });
}

// Several changes in one turn make one report.
function reportShape(): void {
    if (!shapeQueued) {
        shapeQueued = true;
        queueMicrotask(sendShape);
    }
}

function followShape(): void {
    const resized = new ResizeObserver(reportShape);
    const changed = new MutationObserver(reportShape);
    for (const part of shaped) {
        resized.observe(part);
        // Shown, hidden, collapsed, or moved by the picker's placement.
        changed.observe(part, { attributes: true, attributeFilter: ['hidden', 'style', 'data-collapsed'] });
    }
    window.addEventListener('resize', reportShape);
    reportShape();
}

// Copy offer.
let sweep: number | undefined;
let pendingHide: ReturnType<typeof setTimeout> | undefined;

function hideOverlay(): void {
    invoke('hide_overlay').catch(() => {});
}

function stopSweep(): void {
    if (sweep !== undefined) {
        cancelAnimationFrame(sweep);
        sweep = undefined;
    }
}

function startCopyOffer(): void {
    if (pendingHide !== undefined) {
        clearTimeout(pendingHide);
        pendingHide = undefined;
    }
    stopSweep();
    copy.disabled = false;
    delete copy.dataset.copied;
    copyLabel.textContent = 'Copy';
    const started = performance.now();
    copy.style.setProperty('--copy-left', '1');
    const frame = () => {
        const left = Math.max(0, 1 - (performance.now() - started) / COPY_SWEEP_MS);
        copy.style.setProperty('--copy-left', String(left));
        sweep = left > 0 ? requestAnimationFrame(frame) : undefined;
    };
    sweep = requestAnimationFrame(frame);
}

async function copyDictation(): Promise<void> {
    if (copy.disabled) {
        return;
    }
    copy.disabled = true;
    let copied = false;
    try {
        copied = (await invoke<boolean>('copy_dictation')) === true;
    } catch (error) {
        console.error('copy_dictation failed', error);
    }
    if (!copied) {
        hideOverlay();
        return;
    }
    stopSweep();
    copy.style.setProperty('--copy-left', '1');
    copy.dataset.copied = 'true';
    copyLabel.textContent = 'Copied';
    pendingHide = setTimeout(() => {
        pendingHide = undefined;
        hideOverlay();
    }, COPIED_PAUSE_MS);
}

// Status.
function run(step: StatusStep): void {
    switch (step.step) {
        case 'set-status':
            bar.dataset.status = step.status;
            return;
        case 'close-picker':
            return picker.closePicker();
        case 'label':
            statusLabel.textContent = step.text;
            return;
        case 'show-error':
            return showError(step.message);
        case 'hide-error':
            return hideError();
        case 'start-timer':
            return startTimer();
        case 'stop-timer':
            return stopTimer();
        case 'reset-timer':
            return resetTimer();
        case 'clear-wave':
            return clearWave();
        case 'hide-bubble':
            return hideBubble();
        case 'start-copy-offer':
            return startCopyOffer();
        case 'collapse':
            return collapseBar();
        case 'expand':
            return expandBar();
    }
}

function setBarStatus(status: string, message?: string): void {
    statusSteps(status, message).forEach(run);
}

async function load(): Promise<void> {
    for (let i = 0; i < WAVE_BARS; i++) {
        const span = document.createElement('span');
        span.style.height = `${WAVE_FLOOR_PX}px`;
        waveBars.push(span);
    }
    wave.replaceChildren(...waveBars);

    orbCanvas.width = bitmapSize(window.devicePixelRatio);
    orbCanvas.height = orbCanvas.width;
    followShape();

    discard.addEventListener('click', () => {
        invoke('stop_dictation', { deliver: false }).catch(() => {});
    });
    copy.addEventListener('click', () => void copyDictation());
    bar.addEventListener('click', (e) => {
        const status = bar.dataset.status;
        const target = e.target instanceof Element ? e.target : null;
        if ((status === 'error' || status === 'pasted') && !target?.closest('button, input, .menu')) {
            hideOverlay();
        }
    });

    await listen<number>('dictation://level', (d) => pushLevel(d.payload));
    await listen<StateEvent>('dictation://state', (d) => {
        const status = text(d.payload?.status);
        setBarStatus(status, typeof d.payload?.message === 'string' ? d.payload.message : undefined);
        if (reloadsBar(status)) {
            void picker.loadBar();
        }
    });
    await listen<null>('dictation://bar', () => void picker.loadBar());
    await listen<null>('dictation://close-picker', () => picker.closePicker());
    await listen<InterimEvent>('dictation://interim', (d) => showInterim(d.payload));

    resetTimer();
    clearWave();
    await picker.loadBar();
}

void load();
