// The page interface's channel on Qt WebEngine: the object the native side registered on the page's web
// channel (qwebchannel.js, which comes before this, defines `QWebChannel`).
const transport = (() => {
    let bridge = null;
    return {
        available: typeof qt === 'object' && !!qt.webChannelTransport,
        start(receive, ready) {
            new QWebChannel(qt.webChannelTransport, (channel) => {
                bridge = channel.objects.orvane;
                bridge.answered.connect(receive.answered);
                bridge.delivered.connect(receive.delivered);
                ready();
            });
        },
        send(secret, doc, id, command, kind, body) {
            bridge.call(secret, doc, id, command, kind, body);
        },
    };
})();
