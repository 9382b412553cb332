// The page interface's channel on WebView2: the view's web messages. Calls go out as objects through
// window.chrome.webview.postMessage; answers and events come back as "message" events whose data the
// native side posted as JSON.
const transport = (() => {
    const webview = window.chrome && window.chrome.webview;
    return {
        available: !!(webview && typeof webview.postMessage === 'function'),
        start(receive, ready) {
            webview.addEventListener('message', (e) => {
                const m = e.data;
                if (!m || typeof m !== 'object') {
                    return;
                }
                if (m.kind === 'answer') {
                    receive.answered(m.doc, m.id, m.ok, m.json);
                } else if (m.kind === 'event') {
                    receive.delivered(m.doc, m.event, m.ids, m.payload);
                }
            });
            ready();
        },
        send(secret, doc, id, command, kind, body) {
            webview.postMessage({ secret, doc, id, command, kind, body });
        },
    };
})();
