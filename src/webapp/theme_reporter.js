// Injected into the service's site: tells the program which palette the site shows ("dark" or "light")
// whenever that changes, by navigating to the program's request scheme (which the program cancels). Only
// the site's own documents report. The program calls this function with the site's origin and the key
// its reports must carry, which stays in here.
(function (siteOrigin, key) {
    if (window.top !== window || window.__orvaneTheme) {
        return;
    }
    window.__orvaneTheme = true;
    if (location.origin !== siteOrigin) {
        return;
    }
    var told = null;

    // Dark, light, or null when the colour says nothing (no rgb() form, or fully transparent).
    function isDark(colour) {
        var found = /rgba?\(([^)]*)\)/.exec(String(colour || ''));
        if (!found) {
            return null;
        }
        var parts = found[1].trim().split(/[\s,\/]+/).map(Number);
        if (parts.length < 3 || isNaN(parts[0]) || isNaN(parts[1]) || isNaN(parts[2])) {
            return null;
        }
        if (parts.length > 3 && parts[3] === 0) {
            return null;
        }
        return 0.299 * parts[0] + 0.587 * parts[1] + 0.114 * parts[2] < 128;
    }

    function palette() {
        var root = document.documentElement;
        if (!root) {
            return null;
        }
        var scheme = String(getComputedStyle(root).colorScheme || '').split(/\s+/);
        var light = scheme.indexOf('light') >= 0;
        var dark = scheme.indexOf('dark') >= 0;
        if (light !== dark) {
            return light ? 'light' : 'dark';
        }
        var painted = [document.body, root];
        for (var i = 0; i < painted.length; i++) {
            if (painted[i]) {
                var answer = isDark(getComputedStyle(painted[i]).backgroundColor);
                if (answer !== null) {
                    return answer ? 'dark' : 'light';
                }
            }
        }
        return null;
    }

    function tell() {
        var now = palette();
        if (now === null || now === told) {
            return;
        }
        told = now;
        location.href = 'orvane-desktop://window/theme/' + now + '?key=' + key;
    }

    // Later, not now: at document creation the page has no style sheet yet and reads as white.
    function ask() {
        setTimeout(tell, 0);
    }

    function watch() {
        new MutationObserver(ask).observe(document.documentElement, {
            attributes: true,
            attributeFilter: ['data-theme', 'class', 'style'],
        });
        ask();
    }

    if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', watch);
    } else {
        watch();
    }
    window.addEventListener('load', ask);
    document.addEventListener('turbo:load', ask);
    var scheme = matchMedia('(prefers-color-scheme: dark)');
    if (scheme.addEventListener) {
        scheme.addEventListener('change', ask);
    } else if (scheme.addListener) {
        scheme.addListener(ask);
    }
})
