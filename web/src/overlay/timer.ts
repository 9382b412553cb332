// The recording timer's count: wall-clock milliseconds over the listening periods of one dictation.

export function timerText(totalMs: number): string {
    // A wall clock set back while running must not show a negative time.
    const s = Math.floor(Math.max(0, totalMs) / 1000);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export class Stopwatch {
    private started = 0;
    private accumulated = 0;
    private runningFlag = false;

    constructor(private readonly now: () => number) {}

    get running(): boolean {
        return this.runningFlag;
    }

    // False when it was running already.
    start(): boolean {
        if (this.runningFlag) {
            return false;
        }
        this.started = this.now();
        this.runningFlag = true;
        return true;
    }

    // False when it was not running.
    stop(): boolean {
        if (!this.runningFlag) {
            return false;
        }
        this.accumulated += this.now() - this.started;
        this.started = 0;
        this.runningFlag = false;
        return true;
    }

    reset(): void {
        this.stop();
        this.accumulated = 0;
    }

    elapsed(): number {
        return this.accumulated + (this.runningFlag ? this.now() - this.started : 0);
    }
}
