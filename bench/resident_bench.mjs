// What the signed-in program costs while it waits: its main window closed, the bar hidden, the keyboard
// hook installed; once after the sign-in and once after a held dictation (the warm microphone, the
// focus check's bus and the bar's animations must all have stopped by then). Counts the CPU time of the
// program and of every web engine process it started over 30 s. Printed, never asserted. Run by
// scripts/bench under a display, a microphone that hears speech and a keyring; ORVANE_IDLE_THREADS=1
// also lists the threads that woke.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

import { dictatingProgram, said, watchStatuses } from '../tests/e2e/dictation.mjs';
import { sleep, until } from '../tests/e2e/harness.mjs';

const SETTLE_MS = 10000;
const WINDOW_MS = 30000;
const TICK_NS = 1e7; // USER_HZ is 100 on Linux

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

async function measure(what, root) {
    await sleep(SETTLE_MS);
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
    console.log(`idle ${what}: ${percent(total).toFixed(3)} % of a core over ${WINDOW_MS / 1000} s `
        + `(${rows.join(', ')})`);
    if (process.env.ORVANE_IDLE_THREADS) {
        woke.sort((x, y) => y.ns - x.ns);
        for (const w of woke) {
            console.log(`  ${w.pid}/${w.tid} ${w.name}: ${(w.ns / 1e6).toFixed(2)} ms, `
                + `${(w.switches / (WINDOW_MS / 1000)).toFixed(1)} wakeups/s`);
        }
    }
}

const peers = await dictatingProgram([said('Patient reports knee pain.', true, 6)]);
try {
    const root = peers.program.child.pid;
    // Nothing of ours talks to the pages while the program is measured.
    await watchStatuses(peers.bar);
    const hangUp = () => peers.program.pages.splice(0).forEach((page) => page.close());
    hangUp();
    await measure('after the sign-in', root);

    const bar = await peers.program.page(/^orvane:\/\/localhost\/overlay\.html$/);
    execFileSync('xdotool', ['keydown', 'Control_R']);
    try {
        await until('"listening"', () => bar.evaluate('window.__statuses.includes("listening")'), 10000);
        await sleep(1500);
    } finally {
        execFileSync('xdotool', ['keyup', 'Control_R']);
    }
    await until('the bar hidden', () => bar.evaluate('window.__statuses.at(-1) === "idle"'), 20000);
    hangUp();
    await measure('after a dictation', root);
} finally {
    await peers.program.stop();
    await peers.service.stop();
    await peers.recogniser.stop();
}
