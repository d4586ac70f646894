#pragma once
// HTTP requests on libcurl's multi interface: no thread per request. The WebRequests service
// drives every transfer without blocking from a frame pump, and completes requests there, on
// the main thread: isDone(), result() and the data change only at the start of a frame.
//
//   auto req = WebRequest::Get("http://host/path");
//   req->SetTimeout(6);
//   req->Send();
//   co_await WaitFor(req);
//   if (req->result() == WebRequest::Result::Success) use(req->text()); else log(req->error());
//
// Dropping the last reference to a request in flight aborts its transfer and frees it. Only
// http and https URLs are fetched, also across redirects.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Engine.h"
#include "platform/Task.h"

// libcurl's handle types, as <curl/curl.h> declares them.
typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace keel {

class WebRequests;

class WebRequest : public AsyncRequest, public std::enable_shared_from_this<WebRequest> {
public:
    enum class Result { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };
    using Fields = std::vector<std::pair<std::string, std::string>>;

    static Ref<WebRequest> Get(std::string url);
    // A POST of the fields, in order, as application/x-www-form-urlencoded.
    static Ref<WebRequest> PostForm(std::string url, Fields fields);
    // Any method ("GET", "POST", "PUT", "DELETE", "HEAD", ...); ArgumentError for a method that
    // is not an HTTP token.
    static Ref<WebRequest> Create(std::string url, std::string method);
    ~WebRequest() override;

    // The form encoding: letters, digits and "*-._" stay, a blank becomes "+", every other byte
    // becomes %XX; "name=value" pairs joined by "&".
    static std::string EncodeForm(const Fields& fields);

    const std::string& url() const { return url_; }
    const std::string& method() const { return method_; }

    // Before Send only (InvalidOperationError after). ArgumentError for a name that is not an
    // HTTP token or a value with a line break.
    void SetRequestHeader(std::string_view name, std::string_view value);
    // The raw upload body. Without a Content-Type header none is sent.
    void SetBody(Bytes body);
    // Whole-request timeout in seconds; 0 means none.
    void SetTimeout(int seconds);
    int timeout() const { return timeout_; }

    // Starts the transfer on the current engine's WebRequests service. InvalidOperationError
    // when already sent or aborted.
    void Send();
    // Stops the transfer; the request completes at the start of the next frame with a
    // ConnectionError "Request aborted". Nothing happens once it is done.
    void Abort();

    Result result() const { return result_; }
    // Clear text of the failure: "Request timeout", "Cannot connect to destination host",
    // "Cannot resolve destination host", the status line of an HTTP error ("HTTP/1.1 404 Not
    // Found"), "Request aborted", ...; empty on success.
    const std::string& error() const { return error_; }
    long responseCode() const { return responseCode_; }
    const Bytes& downloadedData() const { return data_; }
    std::string text() const { return ToString(data_); }
    // Headers of the final response, in order of arrival.
    const std::vector<std::pair<std::string, std::string>>& responseHeaders() const { return responseHeaders_; }
    // The first header of that name, compared without regard to case; empty when absent.
    std::string GetResponseHeader(std::string_view name) const;

    float progress() const override;

private:
    friend class WebRequests;
    WebRequest(std::string url, std::string method);
    void CheckNotSent(const char* what) const;
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);

    std::string url_, method_;
    std::vector<std::pair<std::string, std::string>> headers_;
    bool hasBody_ = false;
    Bytes body_;
    int timeout_ = 0;

    enum class State { Created, Sent, Finished } state_ = State::Created;
    WebRequests* service_ = nullptr;  // while in flight
    CURL* easy_ = nullptr;            // while in flight
    curl_slist* headerList_ = nullptr;
    char errorBuffer_[256] = {};
    std::string statusLine_;

    Result result_ = Result::InProgress;
    std::string error_;
    long responseCode_ = 0;
    Bytes data_;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
};

class WebRequests : public EngineService {
public:
    explicit WebRequests(Engine& engine);
    ~WebRequests() override;

    // Transfers in flight.
    std::size_t activeCount() const { return active_.size(); }
    // Drives the transfers and completes finished requests (the frame pump calls it).
    void Poll();

private:
    friend class WebRequest;
    void Start(WebRequest& r);
    void Detach(WebRequest& r);
    void Finish(WebRequest& r, int curlCode);

    Engine& engine_;
    std::uint64_t pump_ = 0;
    CURLM* multi_ = nullptr;
    std::unordered_map<CURL*, WebRequest*> active_;  // by easy handle
    std::vector<std::shared_ptr<WebRequest>> aborted_;  // complete at the next poll
};

}  // namespace keel
