// Figures for the dictation bar in the real program: from start_dictation to the bar's status reading
// "Recording" in the page (median of 20 runs), and what each level event costs the page's main thread.
// Printed, never asserted. Run by scripts/bench under a display, a microphone and a keyring.
import { dictatingProgram } from '../tests/e2e/dictation.mjs';
import { sleep, until } from '../tests/e2e/harness.mjs';

const RUNS = 20;
const WINDOW_MS = 5000;

const median = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (v) => `${v.toFixed(1)} ms`;

async function metrics(page) {
    const { metrics } = await page.send('Performance.getMetrics');
    return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
}

const peers = await dictatingProgram([]);
const { bar } = peers;
try {
    const status = () => bar.evaluate(`document.getElementById('bar').dataset.status`);
    const starts = [];
    for (let i = 0; i < RUNS; i++) {
        // Started from the bar page itself, so that both ends are read on the page's clock.
        const took = await bar.evaluate(`new Promise((done, fail) => {
            const label = document.getElementById('status');
            const t0 = performance.now();
            const seen = new MutationObserver(() => {
                if (label.textContent === 'Recording') {
                    seen.disconnect();
                    done(performance.now() - t0);
                }
            });
            seen.observe(label, { childList: true, characterData: true, subtree: true });
            window.__ORVANE_INTERNALS__.invoke('start_dictation').catch(fail);
            setTimeout(() => fail(new Error('no "Recording" within 20 s')), 20000);
        })`);
        starts.push(took);
        await bar.evaluate(`window.__ORVANE_INTERNALS__.invoke('stop_dictation', { deliver: false })`);
        await until('the bar idle', async () => (await status()) === 'idle');
        await sleep(300);
    }
    console.log(`bar: start_dictation to "Recording" in the page: median ${ms(median(starts))} over ${RUNS} runs `
        + `(fastest ${ms(Math.min(...starts))}, slowest ${ms(Math.max(...starts))})`);

    // Level events while recording: their rate, their gaps, and the page's main-thread time.
    await bar.evaluate(`window.__ORVANE_INTERNALS__.invoke('start_dictation')`);
    await until('"Recording"', async () => (await status()) === 'listening', 20000);
    await bar.evaluate(`(async () => {
        window.__arrivals = [];
        const bridge = window.__ORVANE_INTERNALS__;
        const id = bridge.transformCallback(() => window.__arrivals.push(performance.now()));
        await bridge.invoke('event:listen', { event: 'dictation://level', handler: id });
    })()`);
    await sleep(500);
    await bar.send('Performance.enable', { timeDomain: 'threadTicks' });
    // Each audio chunk goes to the recogniser as one frame and to the page as one level event, so the
    // frames the recogniser gets in the window are the level events sent meanwhile.
    const frames = () => peers.recogniser.out.split('\n').filter((l) => l.includes('"binary"')).length;
    const before = await metrics(bar);
    const first = await bar.evaluate('window.__arrivals.length');
    const sentBefore = frames();
    await sleep(WINDOW_MS);
    const after = await metrics(bar);
    const sent = frames() - sentBefore;
    const arrivals = (await bar.evaluate('window.__arrivals')).slice(first);
    const backlog = (await bar.evaluate(`new Promise((done) => {
        const n = window.__arrivals.length;
        setTimeout(() => done(window.__arrivals.length - n), 500);
    })`));
    await bar.evaluate(`window.__ORVANE_INTERNALS__.invoke('stop_dictation', { deliver: false })`);
    const n = arrivals.length;
    const gaps = arrivals.slice(1).map((t, i) => t - arrivals[i]);
    const spanS = n > 1 ? (arrivals[n - 1] - arrivals[0]) / 1000 : 0;
    console.log(`bar: level events: ${sent} chunks sent to the recogniser and ${n} level events reaching the `
        + `page in ${(WINDOW_MS / 1000).toFixed(1)} s (${spanS > 0 ? ((n - 1) / spanS).toFixed(1) : '-'}/s), `
        + `median gap ${ms(median(gaps))}, longest ${ms(Math.max(...gaps))}; `
        + `${backlog} more arrived in the 0.5 s after the window (the microphone's pace, no queue)`);
    const per = (name) => ((after[name] - before[name]) * 1000) / n;
    console.log(`bar: page main thread per level event: ${per('TaskDuration').toFixed(3)} ms of tasks `
        + `(script ${per('ScriptDuration').toFixed(3)} ms, style ${per('RecalcStyleDuration').toFixed(3)} ms, `
        + `layout ${per('LayoutDuration').toFixed(3)} ms); all of the page's work in the window, the timer's `
        + 'ticks and the wave\'s transitions included, divided by the events');
} finally {
    await peers.program.stop();
    await peers.service.stop();
    await peers.recogniser.stop();
}
