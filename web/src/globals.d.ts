// The page globals the native side reads or calls: the seed set before the page's scripts run, and the
// page functions it evaluates later.
export {};

declare global {
    interface Window {
        __orvaneSeed?: { theme?: string; restoresNext?: boolean; controls?: boolean };
        __orvaneTheme?: (theme: string | null) => void;
        __orvaneWidth?: (narrow: boolean) => void;
        __orvaneNotice?: (text: string) => void;
    }
}
