/*
 * Runs HTTP transfers on one libcurl multi handle, driven from the engine's frame pump. Send hands
 * a request to WebRequests::Start, which configures an easy handle and adds it to the multi
 * handle. Poll then lets libcurl move data, during which OnHeader and OnBody fill the request, and
 * passes ended transfers to Finish before completing them. Detach is the one way out of flight,
 * whether by finish, abort, failed start or destruction. The service holds requests in flight by
 * plain pointer, so the caller's references keep them alive.
 */
#include "platform/WebRequest.h"

#include "platform/CurlApi.h"

#include <algorithm>
#include <cctype>

#include "platform/Error.h"

namespace keel {

namespace {

// The characters HTTP allows in a method or header name. Blanks, colons and line breaks are not
// among them, so a name cannot spill into the rest of its line.
bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string TrimLine(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return std::string(s);
}

// libcurl may deliver the body in many pieces, so each is appended. Returning a count other than
// the one received would make libcurl fail the transfer with CURLE_WRITE_ERROR.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Bytes*>(user);
    r->insert(r->end(), data, data + size * count);
    return size * count;
}

}  // namespace

// ------------------------------------------------------------------ request

WebRequest::WebRequest(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {
    if (url_.empty()) throw ArgumentError("A web request needs a URL.");
    if (!IsToken(method_)) throw ArgumentError("Invalid HTTP method \"" + method_ + "\".");
}

WebRequest::~WebRequest() {
    // Detach comes first: libcurl does not copy the header list, so it may be freed only once the
    // easy handle is gone. Detaching also removes the service's plain pointer to this object.
    if (service_) service_->Detach(*this);
    if (headerList_) Curl().slist_free_all(headerList_);
}

Ref<WebRequest> WebRequest::Get(std::string url) { return Ref<WebRequest>(new WebRequest(std::move(url), "GET")); }

Ref<WebRequest> WebRequest::Create(std::string url, std::string method) {
    return Ref<WebRequest>(new WebRequest(std::move(url), std::move(method)));
}

Ref<WebRequest> WebRequest::PostForm(std::string url, Fields fields) {
    Ref<WebRequest> r(new WebRequest(std::move(url), "POST"));
    // Set explicitly, because Start suppresses libcurl's own Content-Type when the request has
    // none.
    r->SetRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    r->SetBody(ToBytes(EncodeForm(fields)));
    return r;
}

std::string WebRequest::EncodeForm(const Fields& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view s) {
        for (const char ch : s) {
            // Unsigned, so that bytes from 0x80 up give a valid index into kHex. The pair "a b",
            // "1&2" becomes "a+b=1%262": "&" is 0x26, hence "%26".
            const auto c = static_cast<unsigned char>(ch);
            if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
                out += ch;
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += '&';
        encode(out, fields[i].first);
        out += '=';
        encode(out, fields[i].second);
    }
    return out;
}

void WebRequest::CheckNotSent(const char* what) const {
    // Freezes the request once sent. This matters most for the body, which libcurl reads in place
    // from body_ during the transfer.
    if (state_ != State::Created)
        throw InvalidOperationError(std::string(what) + " is only possible before the request is sent.");
}

void WebRequest::SetRequestHeader(std::string_view name, std::string_view value) {
    CheckNotSent("Setting a request header");
    if (!IsToken(name)) throw ArgumentError("Invalid HTTP header name \"" + std::string(name) + "\".");
    // A line break would let the value smuggle in headers or a second request.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw ArgumentError("Invalid value for HTTP header " + std::string(name) + ": it contains a line break.");
    // Setting a name again replaces the value but keeps the first spelling and position, so a name
    // is never sent twice.
    for (auto& h : headers_)
        if (EqualsNoCase(h.first, name)) {
            h.second = std::string(value);
            return;
        }
    headers_.emplace_back(std::string(name), std::string(value));
}

void WebRequest::SetBody(Bytes body) {
    CheckNotSent("Setting the body");
    body_ = std::move(body);
    // Tracked apart from body_, so that a body set to zero bytes still counts as a body in Start.
    hasBody_ = true;
}

void WebRequest::SetTimeout(int seconds) {
    CheckNotSent("Setting the timeout");
    if (seconds < 0) throw ArgumentError("A timeout cannot be negative.");
    timeout_ = seconds;
}

void WebRequest::Send() {
    if (state_ != State::Created) throw InvalidOperationError("The web request has already been sent.");
    Engine::Get().service<WebRequests>().Start(*this);
}

void WebRequest::Abort() {
    if (state_ == State::Finished) return;
    const bool inFlight = service_ != nullptr;
    // Saved because Detach clears service_, and the service is still needed below to queue the
    // completion.
    WebRequests* service = service_;
    if (inFlight) service->Detach(*this);
    // State, result and error are set before completion, so whoever is told of it sees the final
    // values. A request in flight is queued in aborted_, which also keeps it alive until the next
    // Poll; one that was never sent completes right here.
    state_ = State::Finished;
    result_ = Result::ConnectionError;
    error_ = "Request aborted";
    if (inFlight)
        service->aborted_.push_back(shared_from_this());
    else
        Complete();
}

std::string WebRequest::GetResponseHeader(std::string_view name) const {
    for (const auto& h : responseHeaders_)
        if (EqualsNoCase(h.first, name)) return h.second;
    return {};
}

float WebRequest::progress() const {
    if (isDone()) return 1.0f;
    if (!easy_) return 0.0f;
    curl_off_t got = 0, total = -1;
    Curl().easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &got);
    Curl().easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // The total is -1 while the length is unknown. With 50 of 200 bytes the result is 0.25, and
    // with 200 of 200 it is capped at 0.99.
    if (total <= 0) return 0.0f;
    // Never 1 before completion: done is what tells a waiter to go on.
    return std::min(0.99f, static_cast<float>(static_cast<double>(got) / static_cast<double>(total)));
}

// libcurl calls this once per header line; the data is not null-terminated, so its length comes
// from size * count.
std::size_t WebRequest::OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<WebRequest*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // Each response of a redirect chain starts over; the last one is kept.
        r->statusLine_ = TrimLine(line);
        r->responseHeaders_.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        r->responseHeaders_.emplace_back(TrimLine(line.substr(0, colon)), TrimLine(line.substr(colon + 1)));
    }
    return size * count;
}

// ------------------------------------------------------------------ service

namespace {

struct Failure {
    WebRequest::Result result;
    std::string text;
};

// Turns a libcurl error into a result and a readable text. The detail is what libcurl wrote to the
// request's error buffer, and is added only where it says more than the fixed text; an empty one
// adds nothing.
Failure Describe(CURLcode code, const char* detail) {
    using R = WebRequest::Result;
    const std::string more = detail && *detail ? std::string(": ") + detail : std::string();
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return {R::ConnectionError, "Request timeout"};
        case CURLE_COULDNT_CONNECT: return {R::ConnectionError, "Cannot connect to destination host"};
        case CURLE_COULDNT_RESOLVE_HOST: return {R::ConnectionError, "Cannot resolve destination host"};
        case CURLE_COULDNT_RESOLVE_PROXY: return {R::ConnectionError, "Cannot resolve proxy"};
        case CURLE_UNSUPPORTED_PROTOCOL: return {R::ConnectionError, "Unsupported protocol" + more};
        case CURLE_URL_MALFORMAT: return {R::ConnectionError, "Malformed URL" + more};
        case CURLE_TOO_MANY_REDIRECTS: return {R::ConnectionError, "Redirect limit exceeded"};
        case CURLE_GOT_NOTHING: return {R::ConnectionError, "Received no data in response"};
        case CURLE_SEND_ERROR: return {R::ConnectionError, "Failed to send data" + more};
        case CURLE_RECV_ERROR: return {R::ConnectionError, "Failed to receive data" + more};
        case CURLE_PARTIAL_FILE:
            return {R::ConnectionError, "The connection closed before the whole response arrived"};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return {R::ConnectionError, "Unable to complete SSL connection" + more};
        case CURLE_BAD_CONTENT_ENCODING: return {R::DataProcessingError, "Failed to decode the response body" + more};
        case CURLE_WRITE_ERROR: return {R::DataProcessingError, "Failed to store the response body"};
        default: return {R::ConnectionError, std::string(Curl().easy_strerror(code)) + more};
    }
}

}  // namespace

WebRequests::WebRequests(Engine& engine) : engine_(engine) {
    Curl().global_init(CURL_GLOBAL_DEFAULT);
    multi_ = Curl().multi_init();
    if (!multi_) throw IoError("Cannot start the HTTP client.");
    // Registered last, so a failed start above leaves no pump pointing at a half-built service.
    pump_ = engine_.AddFramePump([this] { Poll(); });
}

WebRequests::~WebRequests() {
    engine_.RemoveFramePump(pump_);
    // Requests that outlive the engine stay not done: no callback runs after the engine is gone.
    auto active = active_;
    // Walks a copy, since Detach erases from active_. Detach also clears each request's service_,
    // so a request destroyed later does not call into the dead service.
    for (auto& [easy, r] : active) {
        Detach(*r);
        r->state_ = WebRequest::State::Finished;
        r->result_ = WebRequest::Result::ConnectionError;
        r->error_ = "Request aborted";
    }
    aborted_.clear();
    // The multi handle goes only after every easy handle has been removed from it.
    Curl().multi_cleanup(multi_);
    Curl().global_cleanup();
}

// Registers the request first and configures it afterwards, so that every failure past this point
// can be undone by Detach alone.
void WebRequests::Start(WebRequest& r) {
    CURL* e = Curl().easy_init();
    if (!e) throw IoError("Cannot create an HTTP transfer.");
    r.easy_ = e;
    r.service_ = this;
    active_[e] = &r;
    r.state_ = WebRequest::State::Sent;
    // Puts the request back to Created, so after a failed start it can be changed and sent again.
    auto fail = [&] {
        Detach(r);
        r.state_ = WebRequest::State::Created;
    };

    Curl().easy_setopt(e, CURLOPT_URL, r.url_.c_str());
    Curl().easy_setopt(e, CURLOPT_PRIVATE, &r);
    Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // libcurl writes to this buffer during the transfer, so it lives in the request, which
    // outlasts the easy handle.
    Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, r.errorBuffer_);
    Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    Curl().easy_setopt(e, CURLOPT_WRITEDATA, &r.data_);
    Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &WebRequest::OnHeader);
    Curl().easy_setopt(e, CURLOPT_HEADERDATA, &r);
    // URLs come from scripts and servers: never file:, ftp: and the like, also not by redirect.
    Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    Curl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (r.timeout_ > 0) Curl().easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(r.timeout_));

    const std::string& m = r.method_;
    // POST, PUT and PATCH send a body even if none was set, with length 0. Other methods send one
    // only after SetBody.
    const bool sendsBody = r.hasBody_ || m == "POST" || m == "PUT" || m == "PATCH";
    bool hasContentType = false;
    for (const auto& h : r.headers_) hasContentType |= EqualsNoCase(h.first, "Content-Type");
    if (sendsBody) {
        static const char kEmpty[] = "";
        // The size is given explicitly because a body may contain zero bytes, at which libcurl
        // would otherwise stop counting.
        Curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body_.size()));
        // libcurl keeps this pointer and does not copy the data. It must not be null even for an
        // empty body, or libcurl would turn to its read callback for the data.
        Curl().easy_setopt(e, CURLOPT_POSTFIELDS,
                         r.body_.empty() ? kEmpty : reinterpret_cast<const char*>(r.body_.data()));
        // POSTFIELDS already makes the request a POST; this changes only the verb.
        if (m != "POST") Curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
        Curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
        // Not a custom verb: with NOBODY libcurl knows that no body follows, and does not wait for
        // the one a Content-Length announces.
        Curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        Curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    // A list left over from an earlier failed start would otherwise leak.
    if (r.headerList_) Curl().slist_free_all(r.headerList_);
    r.headerList_ = nullptr;
    auto add = [&](const std::string& line) {
        curl_slist* l = Curl().slist_append(r.headerList_, line.c_str());
        // On failure slist_append leaves the old list as it was, and headerList_ still owns it.
        if (!l) throw IoError("Out of memory building HTTP headers.");
        r.headerList_ = l;
    };
    try {
        for (const auto& [name, value] : r.headers_)
            add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty header
        // No 100-continue round trip, and no made-up form content type for a raw body.
        add("Expect:");
        if (sendsBody && !hasContentType) add("Content-Type:");
    } catch (...) {
        fail();
        throw;
    }
    // The list is not copied either; it stays in headerList_ until the request is destroyed.
    Curl().easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList_);

    if (Curl().multi_add_handle(multi_, e) != CURLM_OK) {
        fail();
        throw IoError("Cannot start the HTTP transfer for " + r.url_ + ".");
    }
}

void WebRequests::Detach(WebRequest& r) {
    // Does nothing for a request that is not in flight. The handle is taken out of the multi
    // handle before cleanup, as libcurl requires, and serves as the key in active_ until then.
    if (r.easy_) {
        Curl().multi_remove_handle(multi_, r.easy_);
        active_.erase(r.easy_);
        Curl().easy_cleanup(r.easy_);
    }
    r.easy_ = nullptr;
    r.service_ = nullptr;
}

void WebRequests::Finish(WebRequest& r, int curlCode) {
    const auto code = static_cast<CURLcode>(curlCode);
    long status = 0;
    // Status and error buffer are read before Detach, which destroys the easy handle.
    Curl().easy_getinfo(r.easy_, CURLINFO_RESPONSE_CODE, &status);
    r.responseCode_ = status;
    if (code == CURLE_OK) {
        // To libcurl an HTTP error is a successful transfer, so the status decides here. A 404
        // gives ProtocolError with the status line as its text, and the response body stays
        // readable.
        if (status >= 400) {
            r.result_ = WebRequest::Result::ProtocolError;
            r.error_ = r.statusLine_.empty() ? "HTTP error " + std::to_string(status) : r.statusLine_;
        } else {
            r.result_ = WebRequest::Result::Success;
        }
    } else {
        const Failure f = Describe(code, r.errorBuffer_);
        r.result_ = f.result;
        r.error_ = f.text;
    }
    Detach(r);
    r.state_ = WebRequest::State::Finished;
}

void WebRequests::Poll() {
    if (!aborted_.empty()) {
        // Moved out first, because a completion may abort further requests; those go into the
        // fresh aborted_ and wait for the next poll.
        auto list = std::move(aborted_);
        aborted_.clear();
        for (auto& r : list) r->Complete();
    }
    if (active_.empty()) return;
    int running = 0;
    // Does what can be done now and returns without waiting; the header and body callbacks run
    // inside this call.
    Curl().multi_perform(multi_, &running);
    // Results are copied out before any is handled, since a message does not survive the removal
    // of its handle and completions may start or abort transfers.
    std::vector<std::pair<CURL*, CURLcode>> done;
    int left = 0;
    while (CURLMsg* msg = Curl().multi_info_read(multi_, &left))
        if (msg->msg == CURLMSG_DONE) done.emplace_back(msg->easy_handle, msg->data.result);
    for (auto& [easy, code] : done) {
        // A completion callback may have dropped, and so detached, a later request.
        auto it = active_.find(easy);
        if (it == active_.end()) continue;
        // A strong reference for the steps below: a completion may drop the caller's last one,
        // which would destroy the request while it is still in use.
        std::shared_ptr<WebRequest> keep = it->second->weak_from_this().lock();
        if (!keep) continue;
        // Finish detaches the request and sets its result first, so that code run by Complete sees
        // a finished request.
        Finish(*keep, code);
        keep->Complete();
    }
}

}  // namespace keel
