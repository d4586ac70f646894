/*
 * Answers HTTP/1.x requests with a JSON echo of what arrived: method, path, query, content type
 * and body, with form and JSON bodies also decoded. Each accepted connection gets an HttpSession
 * that keeps itself alive through its pending operation and serves one request. It alternates
 * between Read and Parse until the head and the declared body are in, then Respond builds the
 * answer and Send writes it and closes the socket. A path of the form /status/N selects the
 * response status, which lets a client exercise its error handling.
 */
#include "net/devserver/DevHttp.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "platform/Log.h"

namespace keel {

using asio::ip::tcp;
using nlohmann::json;

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "+" into a space and "%XY" into one byte: "%2F" gives 2 * 16 + 15 = 47, a slash. A "%"
// without two hex digits after it is copied as it stands, so "50%" survives unchanged.
std::string DecodeComponent(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

struct Request {
    std::string method, target, path, query;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;

    // The first match wins when a header is repeated, and a missing header looks the same as an
    // empty one. The name must be given in lower case.
    std::string Header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return {};
    }
};

json FieldsObject(const std::vector<std::pair<std::string, std::string>>& fields) {
    json o = json::object();
    for (const auto& [k, v] : fields) o[k] = v;  // a repeated name keeps its last value
    return o;
}

std::pair<int, std::string> Respond(const Request& r) {
    json out;
    out["method"] = r.method;
    out["path"] = r.path;
    out["query"] = FieldsObject(ParseFormFields(r.query));
    const std::string type = r.Header("content-type");
    out["contentType"] = type;
    const std::string lowerType = Lower(type);
    if (lowerType.starts_with("application/x-www-form-urlencoded")) {
        // An array of pairs keeps order and repeats, unlike the query object: "a=1&a=2" becomes
        // [["a","1"],["a","2"]] here but {"a":"2"} there.
        json fields = json::array();
        for (const auto& [k, v] : ParseFormFields(r.body)) fields.push_back({k, v});
        out["form"] = std::move(fields);
    } else if (lowerType.starts_with("application/json") && !r.body.empty()) {
        try {
            out["json"] = json::parse(r.body);
        } catch (const json::exception& e) {
            // A body that does not parse is reported inside the answer; the status is not
            // affected.
            out["jsonError"] = e.what();
        }
    }
    out["body"] = r.body;
    out["bodyLength"] = r.body.size();
    int status = 200;
    if (r.path.starts_with("/status/")) {
        const std::string_view code = std::string_view(r.path).substr(8);
        int v = 0;
        const auto res = std::from_chars(code.data(), code.data() + code.size(), v);
        // The whole rest of the path must be a number from 200 to 599: "/status/404" answers 404,
        // while "/status/404x", "/status/99" and "/status/" answer 400.
        status = res.ec == std::errc() && res.ptr == code.data() + code.size() && v >= 200 && v <= 599 ? v : 400;
    }
    // The replace handler substitutes invalid UTF-8 in the echoed text, where the default would
    // throw. bodyLength still counts the bytes received.
    return {status, out.dump(-1, ' ', false, json::error_handler_t::replace)};
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket s, std::atomic<std::uint64_t>& served) : sock_(std::move(s)), served_(served) {}
    void Start() { Read(); }

private:
    void Read() {
        sock_.async_read_some(asio::buffer(buf_), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
            // A read error, including the peer closing early, starts nothing new, so the last
            // reference goes and the session is freed without an answer.
            if (ec) return;
            self->in_.append(self->buf_.data(), n);
            self->Parse();
        });
    }

    // Called after each read, on everything received so far. headEnd_ stays npos until the blank
    // line is found, so the head is parsed once however many reads the body takes.
    void Parse() {
        if (headEnd_ == std::string::npos) {
            headEnd_ = in_.find("\r\n\r\n");
            if (headEnd_ == std::string::npos) {
                if (in_.size() > DevHttp::kMaxHead) return Fail(400, "request head too long");
                return Read();
            }
            // ParseHead has already started the error response when it returns false.
            if (!ParseHead()) return;
        }
        // The 4 is the blank-line separator. For "POST / HTTP/1.1" with only "Content-Length: 5",
        // headEnd_ is 34, so parsing goes on once 34 + 4 + 5 = 43 bytes are in. Bytes beyond that
        // are ignored.
        if (in_.size() < headEnd_ + 4 + need_) return Read();
        req_.body = in_.substr(headEnd_ + 4, need_);
        ++served_;
        auto [status, body] = Respond(req_);
        Send(status, body);
    }

    bool ParseHead() {
        const std::string_view head(in_.data(), headEnd_);
        std::size_t lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        // First and last space, so the line needs two different ones: "GET /a?x=1 HTTP/1.1" yields
        // path "/a" and query "x=1", while "GET /a" is refused.
        const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
            Fail(400, "bad request line");
            return false;
        }
        req_.method = std::string(line.substr(0, sp1));
        req_.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        const std::size_t q = req_.target.find('?');
        req_.path = DecodeComponent(std::string_view(req_.target).substr(0, q));
        if (q != std::string::npos) req_.query = req_.target.substr(q + 1);
        while (lineEnd != std::string_view::npos && lineEnd < head.size()) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string_view h = head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
            const std::size_t colon = h.find(':');
            if (colon == std::string_view::npos || colon == 0) continue;
            req_.headers.emplace_back(Lower(Trim(h.substr(0, colon))), std::string(Trim(h.substr(colon + 1))));
        }
        if (!req_.Header("transfer-encoding").empty()) {
            Fail(501, "chunked bodies are not supported");
            return false;
        }
        const std::string cl = req_.Header("content-length");
        if (!cl.empty()) {
            // need_ is unsigned, so a minus sign fails to parse, as do trailing characters and
            // values too large for the type. Without the header it stays 0 and the body is empty.
            const auto res = std::from_chars(cl.data(), cl.data() + cl.size(), need_);
            if (res.ec != std::errc() || res.ptr != cl.data() + cl.size()) {
                Fail(400, "bad Content-Length");
                return false;
            }
            if (need_ > DevHttp::kMaxBody) {
                Fail(413, "body too large");
                return false;
            }
        }
        return true;
    }

    // Refused requests do not count in served_. The reason has to be valid UTF-8, since this
    // dump() throws on anything else.
    void Fail(int status, const std::string& why) {
        Log::Warning("DevServer: HTTP request refused: " + why);
        Send(status, json{{"error", why}}.dump());
    }

    void Send(int status, const std::string& body) {
        // Kept in a member because asio::buffer does not copy: the text must stay in place until
        // the write completes.
        out_ = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
               "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
        asio::async_write(sock_, asio::buffer(out_), [self = shared_from_this()](const std::error_code&, std::size_t) {
            std::error_code ec;
            self->sock_.shutdown(asio::socket_base::shutdown_both, ec);
            self->sock_.close(ec);
        });
    }

    tcp::socket sock_;
    std::atomic<std::uint64_t>& served_;
    std::array<char, 8192> buf_{};
    std::string in_;
    std::size_t headEnd_ = std::string::npos;
    std::size_t need_ = 0;
    Request req_;
    std::string out_;
};

}  // namespace

// Splits before decoding, so an encoded "&" or "=" stays inside its field. Empty pieces are
// skipped and a piece without "=" gets an empty value: "a=1&&b" gives ("a","1") and ("b",""). Only
// the first "=" separates, so "a=b=c" gives "a" and "b=c".
std::vector<std::pair<std::string, std::string>> ParseFormFields(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        const std::size_t amp = body.find('&', start);
        const std::string_view piece = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            out.emplace_back(DecodeComponent(piece.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : DecodeComponent(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

DevHttp::DevHttp(asio::io_context& io, std::atomic<std::uint64_t>& served) : io_(io), served_(served) {}

DevHttp::~DevHttp() = default;

void DevHttp::Serve(tcp::acceptor acceptor) {
    // Each acceptor gets its own heap object, so the reference held by Accept stays valid while
    // the container grows.
    acceptors_.push_back(std::make_unique<tcp::acceptor>(std::move(acceptor)));
    Accept(*acceptors_.back());
}

void DevHttp::Accept(tcp::acceptor& a) {
    // The handler uses this and the acceptor, so both must outlive it. A failed accept is passed
    // over and the next one started; a closed acceptor ends the chain.
    a.async_accept([this, &a](const std::error_code& ec, tcp::socket s) {
        if (!a.is_open()) return;
        if (!ec) std::make_shared<HttpSession>(std::move(s), served_)->Start();
        Accept(a);
    });
}

// Ends accepting only: sessions already started hold themselves and finish their request.
void DevHttp::Stop() {
    std::error_code ec;
    for (auto& a : acceptors_) a->close(ec);
}

}  // namespace keel
