// Injected into the service's site: tells the program once per page that the site has started its own
// sign-out request, by navigating to the program's request scheme (which the program cancels). Only the
// site's own documents, and only requests to the site's own sign-out address, count. The program calls
// this function with the site's origin and the key its reports must carry, which stays in here.
(function (siteOrigin, key) {
    if (window.top !== window || window.__orvaneSignOut) {
        return;
    }
    window.__orvaneSignOut = true;
    if (location.origin !== siteOrigin) {
        return;
    }
    var SIGN_OUT = '/users/sign_out';
    var goingOut = false;

    function tell(ask) {
        location.href = 'orvane-desktop://window/' + ask + '?key=' + key;
    }

    function watchForSignOut(target) {
        if (goingOut) {
            return;
        }
        var url;
        try {
            url = new URL(target, location.href);
        } catch (e) {
            return;
        }
        if (url.origin !== siteOrigin || url.pathname !== SIGN_OUT) {
            return;
        }
        goingOut = true;
        // After the request being made now has gone out.
        setTimeout(function () {
            tell('signed-out');
        }, 0);
    }

    function addressOf(input) {
        if (typeof input === 'string') {
            return input;
        }
        if (input && typeof input.url === 'string') {
            return input.url;
        }
        return input === undefined ? '' : String(input);
    }

    var fetched = window.fetch;
    if (fetched) {
        window.fetch = function (input) {
            watchForSignOut(addressOf(input));
            return fetched.apply(this, arguments);
        };
    }
    var opened = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, address) {
        watchForSignOut(addressOf(address));
        return opened.apply(this, arguments);
    };
})
