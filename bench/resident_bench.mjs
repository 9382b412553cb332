// What the resident program holds and costs while it waits, signed in with its keyboard hook installed,
// its main window closed and the bar hidden: the memory of each of its processes (PSS, from
// /proc/<pid>/smaps_rollup) and their CPU time while idle, (a) after the sign-in, (b) after ten
// dictations (held, latched and discarded in turn), and with ORVANE_BENCH_LONG_MINUTES=15 (c) during a
// latched dictation of that many minutes, in real time, and after its history upload. Printed, never
// asserted. Run by scripts/bench under a display, a microphone that hears speech and a keyring;
// ORVANE_IDLE_THREADS=1 also lists the threads that woke.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

import { dictatingProgram, said, watchStatuses } from '../tests/e2e/dictation.mjs';
import { sleep, until } from '../tests/e2e/harness.mjs';

const SETTLE_MS = 10000;
const WINDOW_MS = Number(process.env.ORVANE_IDLE_SECONDS ?? 60) * 1000;
const LONG_MINUTES = Number(process.env.ORVANE_BENCH_LONG_MINUTES ?? 0);
const TICK_NS = 1e7; // USER_HZ is 100 on Linux
const MIB = 1024 * 1024;

const read = (path) => {
    try {
        return readFileSync(path, 'utf8');
    } catch {
        return null; // ended meanwhile
    }
};

// utime + stime of the whole process, in ticks, and its parent.
function stat(pid) {
    const text = read(`/proc/${pid}/stat`);
    if (text === null) {
        return null;
    }
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
}

// What the process is: the program, or the web engine's zygote, renderer, utility … process.
function kind(pid, root) {
    if (pid === root) {
        return 'main';
    }
    const type = /--type=([a-z-]+)/.exec(read(`/proc/${pid}/cmdline`) ?? '');
    return type ? type[1] : 'other';
}

// The program and every process below it.
function family(root) {
    const parents = [];
    for (const entry of readdirSync('/proc')) {
        const s = /^\d+$/.test(entry) ? stat(entry) : null;
        if (s) {
            parents.push([Number(entry), s.ppid]);
        }
    }
    const members = [root];
    for (let i = 0; i < members.length; i++) {
        members.push(...parents.filter(([, ppid]) => ppid === members[i]).map(([pid]) => pid));
    }
    return members;
}

// The process's proportional set size and its parts, in bytes.
function pss(pid) {
    const text = read(`/proc/${pid}/smaps_rollup`) ?? '';
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0) * 1024;
    return { pss: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem') };
}

const mib = (bytes) => (bytes / MIB).toFixed(1);

// PSS of every process of the program, and in all; returns the total.
function memory(what, root) {
    let total = 0;
    const rows = [];
    for (const pid of family(root)) {
        const m = pss(pid);
        total += m.pss;
        rows.push(`${kind(pid, root)} ${mib(m.pss)}`
            + (pid === root ? ` [anon ${mib(m.anon)}, file ${mib(m.file)}, shmem ${mib(m.shmem)}]` : ''));
    }
    console.log(`PSS ${what}: ${mib(total)} MiB (${rows.join(', ')})`);
    return total;
}

// Per thread: its name, CPU time in nanoseconds and the times it was switched to.
function threads(pid) {
    const out = new Map();
    let tids = [];
    try {
        tids = readdirSync(`/proc/${pid}/task`);
    } catch {
        return out;
    }
    for (const tid of tids) {
        const sched = read(`/proc/${pid}/task/${tid}/schedstat`);
        const name = read(`/proc/${pid}/task/${tid}/comm`);
        if (sched !== null && name !== null) {
            const [ns, , switches] = sched.trim().split(' ').map(Number);
            out.set(tid, { name: name.trim(), ns, switches });
        }
    }
    return out;
}

const sample = (pids) => new Map(pids.map((pid) => [pid, { stat: stat(pid), threads: threads(pid) }]));

// Percent of one core over the window.
const percent = (ns) => (ns / 1e6 / WINDOW_MS) * 100;

async function idle(what, root) {
    const pids = family(root);
    const before = sample(pids);
    await sleep(WINDOW_MS);
    const after = sample(pids);
    let total = 0;
    const rows = [];
    const woke = [];
    for (const pid of pids) {
        const a = before.get(pid);
        const b = after.get(pid);
        if (!a.stat || !b.stat) {
            continue;
        }
        // The threads' own clocks are exact; a thread that ended inside the window shows only in the
        // process's ticks, which count whenever they say more than one tick's rounding beyond the threads.
        let ns = 0;
        for (const [tid, t] of b.threads) {
            const was = a.threads.get(tid) ?? { ns: 0, switches: 0 };
            ns += t.ns - was.ns;
            if (t.switches > was.switches) {
                woke.push({ pid, tid, name: t.name, ns: t.ns - was.ns, switches: t.switches - was.switches });
            }
        }
        ns = Math.max(ns, (b.stat.ticks - a.stat.ticks - 1) * TICK_NS);
        total += ns;
        rows.push(`${kind(pid, root)} ${percent(ns).toFixed(3)} %`);
    }
    console.log(`idle CPU ${what}: ${percent(total).toFixed(3)} % of a core over ${WINDOW_MS / 1000} s `
        + `(${rows.join(', ')})`);
    if (process.env.ORVANE_IDLE_THREADS) {
        woke.sort((x, y) => y.ns - x.ns);
        for (const w of woke) {
            console.log(`  ${w.pid}/${w.tid} ${w.name}: ${(w.ns / 1e6).toFixed(2)} ms, `
                + `${(w.switches / (WINDOW_MS / 1000)).toFixed(1)} wakeups/s`);
        }
    }
}

const peers = await dictatingProgram([said('Patient reports knee pain.', true, 6)], {
    settings: { save_dictations: true },
});
try {
    const root = peers.program.child.pid;
    let bar = peers.bar;
    const records = () => peers.service.requests()
        .filter((r) => r.method === 'POST' && r.target === '/api/v1/dictation/record').length;
    // Nothing of ours talks to the pages while the program is measured.
    await watchStatuses(bar);
    const hangUp = () => peers.program.pages.splice(0).forEach((page) => page.close());
    const status = () => bar.evaluate('window.__statuses.at(-1) ?? "idle"');
    const listening = async (at) => until('"listening"',
        () => bar.evaluate(`window.__statuses.slice(${at}).includes("listening")`), 10000);
    const over = () => until('the bar hidden', async () => (await status()) === 'idle', 30000);
    const xdotool = (...args) => execFileSync('xdotool', args);
    const mark = () => bar.evaluate('window.__statuses.length');

    hangUp();
    await sleep(SETTLE_MS);
    const signedIn = memory('(a) after the sign-in', root);
    await idle('(a) after the sign-in', root);

    const gestures = {
        held: async () => {
            const at = await mark();
            xdotool('keydown', 'Control_R');
            try {
                await listening(at);
                await sleep(1500);
            } finally {
                xdotool('keyup', 'Control_R');
            }
        },
        latched: async (ms = 1500) => {
            const at = await mark();
            xdotool('key', '--delay', '120', 'Control_R', 'Control_R');
            await listening(at);
            await sleep(ms);
        },
    };
    // The pages were hung up: the bar is reached again for the dictations (its statuses are kept by the
    // page itself).
    const again = async () => {
        bar = await peers.program.page(/^orvane:\/\/localhost\/overlay\.html$/);
    };
    await again();
    const pick = ['held', 'latched', 'discarded'];
    for (let i = 0; i < 10; i++) {
        const gesture = pick[i % 3];
        if (gesture === 'held') {
            await gestures.held();
        } else {
            await gestures.latched();
            xdotool('key', gesture === 'latched' ? 'Control_R' : 'Escape');
        }
        await over();
    }
    hangUp();
    await sleep(SETTLE_MS);
    const dictated = memory('(b) after ten dictations', root);
    await idle('(b) after ten dictations', root);

    if (LONG_MINUTES > 0) {
        await again();
        const before = records();
        await gestures.latched(0);
        for (let minute = 1; minute <= LONG_MINUTES; minute++) {
            await sleep(60000);
            const now = memory(`(c) ${minute} min into a latched dictation`, root);
            if (minute === LONG_MINUTES) {
                console.log(`  ${mib(now - signedIn)} MiB above (a); ${LONG_MINUTES} min of 16 kHz samples are `
                    + `${mib(LONG_MINUTES * 60 * 16000 * 2)} MiB`);
            }
        }
        xdotool('key', 'Control_R');
        await over();
        await until('the history upload', () => records() > before, 300000, 1000);
        hangUp();
        await sleep(SETTLE_MS);
        const after = memory('(c) after the latched dictation and its history upload', root);
        // (a) is before the bar's page has ever drawn; (b) is after it has.
        console.log(`  ${((after / signedIn - 1) * 100).toFixed(1)} % from (a), `
            + `${((after / dictated - 1) * 100).toFixed(1)} % from (b)`);
    }
} finally {
    await peers.program.stop();
    await peers.service.stop();
    await peers.recogniser.stop();
}
