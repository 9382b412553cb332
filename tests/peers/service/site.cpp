/*
 * Plays a small web site by building each reply from the request alone: nothing is stored between
 * calls, so whether somebody is signed in rests entirely on the cookie the browser sends back. A
 * POST yields a one-time address, fetching that address sets the cookie and redirects into the
 * site, and the pages then read it until the sign-out clears it. One path table serves two
 * origins, the base address and its localhost twin, which lets the pages link to, frame and be
 * moved by what the browser takes for a foreign site. A request that matches nothing yields no
 * reply, leaving it to the caller.
 */
#include "service/site.hpp"

namespace fake {

namespace {

// The sign-in, the sign-out and the signed-in check must agree on this name, or a session could be
// set that is never seen or never cleared.
constexpr const char* SESSION_COOKIE = "site_session";

// Finds the first pair whose text begins with the name and an equals sign, then decodes it: for
// "/bounce?to=a%2Fb+c" and "to" it gives "a/b c". An absent name and an empty value both give an
// empty string, so callers can't tell them apart.
std::string query_value(const std::string& target, const std::string& name) {
    const auto question = target.find('?');
    if (question == std::string::npos) {
        return {};
    }
    const std::string query = target.substr(question + 1);
    std::size_t start = 0;
    // The last pair has no '&' after it, so its end is clamped to the query's size; start then
    // becomes size + 1, which ends the loop.
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        if (pair.rfind(name + "=", 0) == 0) {
            std::string value;
            const std::string raw = pair.substr(name.size() + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // An escape is decoded only when two characters follow the '%'; a '%' nearer the
                // end is kept as it stands.
                if (raw[i] == '%' && i + 2 < raw.size()) {
                    value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    value += raw[i] == '+' ? ' ' : raw[i];
                }
            }
            return value;
        }
        start = end + 1;
    }
    return {};
}

// Writes a value so that query_value reads the same bytes back. '&' becomes %26, so it can't end
// the pair early, and '+' becomes %2B, so it isn't read as a space. Slashes stay as they are,
// which keeps paths readable.
std::string percent_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15: a UTF-8 byte such as
    // 0xC3 gives "%C3", where a negative char would index outside the digits.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The reply has no body, so the default JSON content type is taken off. An empty cookie means that
// no Set-Cookie header is sent, which leaves the browser's session as it was.
Reply redirect(const std::string& location, const std::string& cookie) {
    Reply reply;
    reply.status = 302;
    reply.content_type.reset();
    reply.headers.emplace_back("Location", location);
    if (!cookie.empty()) {
        reply.headers.emplace_back("Set-Cookie", cookie);
    }
    return reply;
}

// The text as HTML shows it, never as markup.
std::string escape_html(std::string_view text) {
    // Working one character at a time into a new string means the '&' of an inserted entity is not
    // escaped again: "<b>" becomes "&lt;b>".
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Turns the yes-or-no of the session into the account text site_page expects, where an empty
// account reads as signed out.
std::string page(const std::string& title, const std::string& content, bool in) {
    return site_page(title, content, in ? "clinician@example.com" : "");
}

} // namespace

// Looks for the name and value anywhere in the Cookie header, so other cookies may stand before or
// after it. The emptied cookie of a sign-out doesn't match.
bool site_signed_in(const Request& request) {
    const auto cookie = request.header("Cookie");
    return cookie && cookie->find(std::string(SESSION_COOKIE) + "=signed-in") != std::string::npos;
}

// Without no-store, a page kept from before a sign-in or sign-out could be shown again with the
// wrong account line.
Reply html_reply(const std::string& body) {
    Reply reply;
    reply.body = body;
    reply.content_type = "text/html; charset=utf-8";
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// Each page paints itself in the theme the site keeps in local storage ("dark" or "emerald"), as the
// real site does, and can switch it from inside the site.
std::string site_page(const std::string& title, const std::string& content, const std::string& account) {
    // Only the account is escaped; title and content go in as markup, so a caller with plain text
    // must escape it first. The theme script stands in the head to run before the body is shown,
    // so a page stored as "emerald" doesn't start out dark.
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title>"
           "<script>document.documentElement.dataset.theme = localStorage.getItem('theme') || "
           "'dark';</script>"
           "<style>"
           ":root { background: #171c24; color: #e8edf3; font: 15px sans-serif; }"
           ":root[data-theme='emerald'] { background: #ffffff; color: #1e2939; }"
           "body { margin: 0; padding: 24px; }"
           "</style></head><body>"
           "<h1>" +
           title + "</h1><p id=\"account\">" +
           (account.empty() ? std::string("Signed out") : "Signed in as " + escape_html(account)) + "</p>" +
           content +
           "<p><button id=\"light\" type=\"button\">Light theme</button> "
           "<button id=\"dark\" type=\"button\">Dark theme</button></p>"
           "<script>"
           "for (const [id, theme] of [['light', 'emerald'], ['dark', 'dark']]) {"
           "  document.getElementById(id).onclick = () => {"
           "    localStorage.setItem('theme', theme); document.documentElement.dataset.theme = theme; };"
           "}"
           "</script></body></html>";
}

std::string other_origin(const std::string& base_url) {
    const std::string loopback = "127.0.0.1";
    const auto at = base_url.find(loopback);
    return at == std::string::npos
               ? base_url
               : base_url.substr(0, at) + "localhost" + base_url.substr(at + loopback.size());
}

std::optional<Reply> site_reply(const Request& request, const std::string& base_url) {
    const bool in = site_signed_in(request);
    if (request.method == "POST" && request.path == "/api/v1/auth/web_session") {
        // The one-time sign-in address carries where to land; the site only takes its own paths.
        std::string return_to;
        // Parsing with exceptions off turns a malformed body into a value that is not an object,
        // so it is treated like a body without return_to.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_object() && body.contains("return_to") && body["return_to"].is_string()) {
            return_to = body["return_to"].get<std::string>();
        }
        std::string url = base_url + "/session/one-time";
        if (!return_to.empty()) {
            // A landing path with its own query must survive as one value: "/dictations?a=1&b=2"
            // travels as "/dictations%3Fa%3D1%26b%3D2".
            url += "?return_to=" + percent_encode(return_to);
        }
        return json_reply(200, {{"url", url}});
    }
    // From here on the paths are compared without looking at the method, apart from the sign-out,
    // so other methods have to leave first.
    if (request.method != "GET" && !(request.path == "/users/sign_out" && request.method == "DELETE")) {
        return std::nullopt;
    }
    if (request.path == "/session/one-time") {
        std::string to = query_value(request.target, "return_to");
        // An address such as "//example.com/x" starts with a slash, yet a browser reads it as
        // another host; it lands on "/" like an empty or relative one.
        if (to.empty() || to[0] != '/' || to.rfind("//", 0) == 0) {
            to = "/";
        }
        // Path=/ makes the browser send the session with every page of the host, and HttpOnly
        // keeps it from the pages' scripts.
        return redirect(to, std::string(SESSION_COOKIE) + "=signed-in; Path=/; HttpOnly; SameSite=Lax");
    }
    if (request.path == "/users/sign_out") {
        // The page is built as signed out whatever the request says, because this request still
        // carries the old cookie. The DELETE that scripts send gets a bare 204 instead.
        Reply reply = request.method == "DELETE" ? Reply{} : html_reply(page("Signed out", "", false));
        if (request.method == "DELETE") {
            reply.status = 204;
            reply.content_type.reset();
        }
        // Name and path must match those of the sign-in for Max-Age=0 to remove that cookie.
        reply.headers.emplace_back("Set-Cookie", std::string(SESSION_COOKIE) + "=; Path=/; Max-Age=0");
        return reply;
    }
    if (request.path == "/") {
        // The sign-out button waits for its DELETE to finish before it loads "/", so that the next
        // request goes out with the cookie already gone.
        return html_reply(
            page("Notes",
                 "<p><a id=\"dictations\" href=\"/dictations\">Dictations</a></p>"
                 "<p><a id=\"elsewhere\" href=\"" +
                     other_origin(base_url) +
                     "/elsewhere\">Another site</a></p>"
                     "<p><a id=\"bounce-out\" href=\"" +
                     other_origin(base_url) +
                     "/bounce?to=orvane-desktop://window/signed-out\">A link that bounces</a> "
                     "<a id=\"bounce-light\" href=\"" +
                     other_origin(base_url) +
                     "/bounce?to=orvane-desktop://window/theme/light\">Another</a></p>"
                     "<p><a id=\"own-window\" href=\"/dictations\" target=\"_blank\">Dictations in "
                     "a window</a> <a id=\"other-window\" href=\"" +
                     other_origin(base_url) +
                     "/elsewhere\" target=\"_blank\">Another site in a window</a></p>"
                     "<p><a id=\"framed\" href=\"/framed\">A page with a frame</a> "
                     "<a id=\"report\" href=\"/files/report\">Download the report</a> "
                     "<a id=\"sneaky\" href=\"/files/sneaky\">Download another</a></p>"
                     "<p><button id=\"sign-out\" type=\"button\">Sign out</button> "
                     "<a id=\"sign-out-link\" href=\"/users/sign_out\">Sign out by its page</a></p>"
                     "<script>document.getElementById('sign-out').onclick = async () => {"
                     "  await fetch('/users/sign_out', { method: 'DELETE' });"
                     "  location.href = '/';"
                     "};</script>",
                 in));
    }
    if (request.path == "/framed") {
        // A frame of another origin that tries to speak for the site through the top window, with a click.
        return html_reply(page("Framed",
                               "<iframe id=\"frame\" width=\"400\" height=\"120\" src=\"" +
                                   other_origin(base_url) + "/top-forger\"></iframe>",
                               in));
    }
    if (request.path == "/framed-opener") {
        // A frame of another origin that opens windows: pages of the site, its sign-out, others.
        return html_reply(page("Framed opener",
                               "<iframe id=\"frame\" width=\"400\" height=\"120\" src=\"" +
                                   other_origin(base_url) + "/window-opener\"></iframe>",
                               in));
    }
    if (request.path == "/window-opener") {
        // At once without a click, then the site's sign-out on a click.
        const std::string site = nlohmann::json(base_url).dump();
        return html_reply("<!doctype html><script>const site = " + site +
                          ";"
                          "for (const to of [site + '/users/sign_out', site + '/dictations', "
                          "location.origin + '/elsewhere', 'mailto:ann@example.com']) { window.open(to); }"
                          "</script><button id=\"open\" style=\"width:100%;height:100px\" "
                          "onclick=\"window.open(site + '/users/sign_out')\">Open</button>");
    }
    if (request.path == "/framed-mover" || request.path == "/framed-downloader") {
        // A frame of another origin that, without a click, moves the top window (the site's sign-out, a
        // form and a link aimed at it) or starts downloads.
        const std::string how = query_value(request.target, "how");
        // query_value has decoded the word, so it is encoded again for the inner address;
        // "/framed-mover?how=link" frames "/top-mover?how=link".
        const std::string frame = request.path == "/framed-mover" ? "/top-mover?how=" + percent_encode(how)
                                                                  : std::string("/downloader");
        return html_reply(page("Framed mover",
                               "<iframe id=\"frame\" width=\"400\" height=\"120\" src=\"" +
                                   other_origin(base_url) + frame + "\"></iframe>",
                               in));
    }
    if (request.path == "/top-mover") {
        const std::string site = nlohmann::json(base_url).dump();
        const std::string how = query_value(request.target, "how");
        std::string script;
        // The form and the link arrive as "/dictations?via=form" and "/dictations?via=link", so
        // the recorded target tells which one moved the window. The form needs a field for this,
        // since a GET form replaces the query of its action. Any other word, or none, takes the
        // sign-out.
        if (how == "form") {
            script = "<form id=\"moved\" method=\"get\" target=\"_top\"><input name=\"via\" "
                     "value=\"form\"></form><script>const form = document.getElementById('moved');"
                     "form.action = " +
                     site + " + '/dictations'; form.submit();</script>";
        } else if (how == "link") {
            script = "<a id=\"moved\" target=\"_top\">Away</a><script>const link = "
                     "document.getElementById('moved'); link.href = " +
                     site + " + '/dictations?via=link'; link.click();</script>";
        } else {
            script =
                "<script>setTimeout(() => { top.location = " + site + " + '/users/sign_out'; }, 0);</script>";
        }
        return html_reply("<!doctype html><p>Moving the top window</p>" + script);
    }
    if (request.path == "/downloader") {
        // Its own origin's file through a link that downloads, then the site's file in the frame itself.
        const std::string site = nlohmann::json(base_url).dump();
        // The relative link resolves to the frame's own origin, while the later address names the
        // site's. The half second between them keeps the navigation from overtaking the click's
        // download.
        return html_reply("<!doctype html><body><script>const link = document.createElement('a');"
                          "link.href = '/files/report'; link.download = ''; document.body.append(link);"
                          "link.click(); setTimeout(() => { location.href = " +
                          site + " + '/files/report'; }, 500);</script>");
    }
    if (request.path == "/top-forger") {
        // The second address waits 50 ms because a navigation started straight after another would
        // replace it.
        return html_reply("<!doctype html><button id=\"forge\" style=\"width:100%;height:100px\" "
                          "onclick=\"top.location = 'orvane-desktop://window/signed-out'; setTimeout(() => "
                          "{ top.location = 'orvane-desktop://window/theme/light'; }, 50)\">Forge</button>");
    }
    if (request.path == "/bounce") {
        // The target is passed on as it came, so it can have a scheme other than HTTP, as the two
        // bouncing links of the home page do.
        return redirect(query_value(request.target, "to"), "");
    }
    // Served from the root, the worker may cover the whole origin. Its fetch listener answers
    // nothing, so requests still go to the network.
    if (request.path == "/sw.js") {
        Reply reply;
        reply.body = "self.addEventListener('fetch', () => {});";
        reply.content_type = "text/javascript";
        return reply;
    }
    if (request.path == "/files/report" || request.path == "/files/sneaky") {
        // The second names a hidden file outside any folder it is saved to.
        Reply reply;
        reply.body = "Report of the day\n";
        reply.content_type = "text/plain";
        // "attachment" makes the browser download the text, which it would otherwise show as a
        // page.
        reply.headers.emplace_back("Content-Disposition", request.path == "/files/report"
                                                              ? "attachment; filename=\"report.txt\""
                                                              : "attachment; filename=\"../../.profile\"");
        return reply;
    }
    if (request.path == "/files/slow") {
        // A download that takes a few seconds: a part at once (more than the engine reads before it
        // decides what it has), then the rest in pieces.
        Reply reply;
        // 64 lines of 28 bytes make 1792 bytes: 1024 go out at once, and after 1.5 seconds the
        // other 768 follow as three pieces of 256, paced at 300 ms.
        for (int line = 0; line < 64; ++line) {
            reply.body += "A slow report, line by line\n";
        }
        reply.content_type = "application/octet-stream";
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"slow.txt\"");
        reply.body_split = 1024;
        reply.delay_body = std::chrono::milliseconds(1500);
        reply.trickle_bytes = 256;
        reply.trickle_every = std::chrono::milliseconds(300);
        return reply;
    }
    if (request.path == "/dictations") {
        return html_reply(page("Dictations", "<p><a href=\"/\">Notes</a></p>", in));
    }
    if (request.path == "/elsewhere") {
        // Another origin that tries to speak for the site: a theme report and a sign-out of its own.
        return html_reply(
            page("Elsewhere",
                 "<script>setTimeout(() => { location.href = 'orvane-desktop://window/theme/light'; }, 0);"
                 "setTimeout(() => { location.href = 'orvane-desktop://window/signed-out'; }, 50);"
                 "setTimeout(() => { fetch('/users/sign_out').catch(() => {}); }, 100);</script>",
                 in));
    }
    // Unknown paths end here, as do GETs of the API, and the caller goes on to its other replies.
    return std::nullopt;
}

} // namespace fake
