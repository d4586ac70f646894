/*
 * Sends real HTTP requests to a small loopback server and checks their results, their errors, the
 * bytes that arrived and the cleanup after an abort or a drop. The request path selects the
 * server's answer, and the server records what it received under a mutex for the tests to read.
 * Completion is delivered by the engine's frame pump, so tests alternate Tick with short sleeps
 * until the request is done or a deadline passes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Error.h"
#include "platform/WebRequest.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;
using Result = WebRequest::Result;

// A tiny HTTP/1.1 server on the loopback interface, one thread per connection.
//   /ok        200 "hello" with X-Test: yes
//   /missing   404 "no such page"
//   /slow      never answers (until the server stops)
//   /echo      200 with the request body, its method and content type in headers
//   /redirect  302 to /ok;  /to-file  302 to a file: URL
//   /bad-gzip  200 with a body that claims to be gzip and is not
class LoopbackServer {
public:
    // One parsed request. The head runs from the request line through the blank line, and the body
    // is limited to the announced Content-Length.
    struct Seen {
        std::string method, path, head, body;
    };

    LoopbackServer() {
        // The socket and port must be set before the thread starts, because Accept polls fd_ right
        // away.
        fd_ = test::ListenOnLoopback(port_);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~LoopbackServer() {
        // The order matters. Joining the acceptor first means nothing more is added to
        // connections_, so it can be walked without the lock, and the listening socket is closed
        // only after its last user has ended.
        stop_ = true;
        acceptor_.join();
        for (auto& t : connections_) t.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy made under the lock, since connection threads may still be appending.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void Accept() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit brings the loop back to look at stop_ even when nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::lock_guard lock(mutex_);
            // Finished threads stay in the vector until the destructor joins them.
            connections_.emplace_back([this, c] { Serve(c); });
        }
    }

    // Reads one request, records it, answers once and closes. There is no keep-alive, so a client
    // that follows a redirect here needs a second connection.
    void Serve(int c) {
        std::string in;
        char buf[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t need = 0;
        while (true) {
            // Searches for the blank line only until it is found; from then on headEnd is the
            // offset of the body's first byte.
            if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
                headEnd += 4;
                const auto cl = Lower(in.substr(0, headEnd)).find("content-length:");
                // 15 is the length of "content-length:", and stoul skips the space after it.
                // Without the header no body is expected. For the body {"id":1} need becomes 8.
                need = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 15));
            }
            if (headEnd != std::string::npos && in.size() >= headEnd + need) break;
            pollfd p{c, POLLIN, 0};
            if (stop_) break;
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        // The client closed or the server stopped before a whole head arrived, so there is nothing
        // to record or answer.
        if (headEnd == std::string::npos) {
            ::close(c);
            return;
        }
        Seen s;
        s.head = in.substr(0, headEnd);
        s.body = in.substr(headEnd, need);
        const auto sp1 = s.head.find(' '), sp2 = s.head.find(' ', sp1 + 1);
        s.method = s.head.substr(0, sp1);
        // For "GET /ok HTTP/1.1" the spaces are at 3 and 7, so the path is the 3 characters from
        // offset 4.
        s.path = s.head.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            // Recorded before the answer goes out, so a test that has a response also finds its
            // request in seen().
            std::lock_guard lock(mutex_);
            seen_.push_back(s);
        }
        std::string status = "200 OK", body, extra;
        if (s.path == "/ok") {
            body = "hello";
            extra = "X-Test: yes\r\n";
        } else if (s.path == "/missing") {
            status = "404 Not Found";
            body = "no such page";
        } else if (s.path == "/slow") {
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(c);
            // No byte was sent, so the client saw only an open, silent connection until the server
            // stopped.
            return;
        } else if (s.path == "/echo") {
            body = s.body;
            extra = "X-Method: " + s.method + "\r\nX-Content-Type: " + Header(s.head, "content-type") + "\r\n";
        } else if (s.path == "/bad-gzip") {
            // The Content-Length sent below matches these 15 bytes, so the transfer itself is
            // complete and only the decoding can fail.
            body = "not gzip at all";
            extra = "Content-Encoding: gzip\r\n";
        } else if (s.path == "/redirect") {
            status = "302 Found";
            extra = "Location: /ok\r\n";
        } else if (s.path == "/to-file") {
            status = "302 Found";
            extra = "Location: file:///etc/hostname\r\n";
        } else {
            status = "500 Internal Server Error";
        }
        // Each line in extra brings its own line end, so the single one after it forms the blank
        // line that closes the head.
        const std::string out = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n" + extra + "\r\n" + body;
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        ::close(c);
    }

    static std::string Lower(std::string s) {
        // The cast matters because tolower is undefined for negative values other than EOF, which
        // a signed char can hold.
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }
    // The name must be given in lower case. Lowering keeps the length, so an offset found in the
    // lowered copy is valid in the original, and the value keeps its case. The 3 skips the line
    // end and the colon.
    static std::string Header(const std::string& head, const std::string& name) {
        const auto at = Lower(head).find("\r\n" + name + ":");
        if (at == std::string::npos) return "(none)";
        const auto start = head.find_first_not_of(' ', at + name.size() + 3);
        return head.substr(start, head.find("\r\n", start) - start);
    }

    int fd_ = -1;
    int port_ = 0;
    // Set by the destructor and read by the acceptor and connection threads without the mutex,
    // hence atomic.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    // Guards seen_, and connections_ while the acceptor is running.
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<Seen> seen_;
};

class WebRequestTest : public EngineTest {
protected:
    // Ticks frames until the request is done (at most 10 s of wall time).
    void Finish(const Ref<WebRequest>& r) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!r->isDone() && std::chrono::steady_clock::now() < until) {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failed ASSERT leaves only this helper, so the calling test carries on with its own
        // checks.
        ASSERT_TRUE(r->isDone()) << r->url();
    }
    // Binds with port 0 so that the kernel picks a free port, reads the number back and closes the
    // socket. Nothing listens there, so a connection to it is refused.
    static int UnusedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    LoopbackServer server;
};

TEST_F(WebRequestTest, GetCompletesInAFramePumpWithBodyAndHeaders) {
    auto r = WebRequest::Get(server.Url("/ok"));
    bool completedInFrame = false;
    // Samples inFrame at the moment of the callback, which shows that completion arrives inside a
    // frame and not from another thread or from Send.
    r->OnComplete([&] { completedInFrame = engine->inFrame(); });
    r->Send();
    EXPECT_EQ(r->result(), Result::InProgress);
    Finish(r);
    EXPECT_TRUE(completedInFrame);
    EXPECT_EQ(r->result(), Result::Success);
    EXPECT_EQ(r->error(), "");
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_EQ(r->text(), "hello");
    EXPECT_EQ(r->downloadedData(), ToBytes("hello"));
    // The server sent "X-Test", so the lookup must ignore case.
    EXPECT_EQ(r->GetResponseHeader("x-TEST"), "yes");
    EXPECT_EQ(r->progress(), 1.0f);
    EXPECT_EQ(engine->service<WebRequests>().activeCount(), 0u);

    auto redirected = WebRequest::Get(server.Url("/redirect"));
    redirected->Send();
    Finish(redirected);
    EXPECT_EQ(redirected->result(), Result::Success);
    EXPECT_EQ(redirected->text(), "hello");
    EXPECT_EQ(redirected->GetResponseHeader("Location"), "") << "headers of the final response only";
}

TEST_F(WebRequestTest, FailuresCarryAResultAndAClearError) {
    struct Case {
        std::string url;
        int timeout;
        Result result;
        std::string error;
        long code;
        std::string body;
    };
    // The code is 0 where no response head arrived. The refused redirect keeps its 302 and the bad
    // gzip body its 200, because those heads did arrive before the failure. The .invalid domain is
    // reserved and never resolves.
    const Case cases[] = {
        {server.Url("/missing"), 0, Result::ProtocolError, "HTTP/1.1 404 Not Found", 404, "no such page"},
        {server.Url("/slow"), 1, Result::ConnectionError, "Request timeout", 0, ""},
        {"http://127.0.0.1:" + std::to_string(UnusedPort()) + "/", 0, Result::ConnectionError,
         "Cannot connect to destination host", 0, ""},
        {"http://nothing.invalid/", 5, Result::ConnectionError, "Cannot resolve destination host", 0, ""},
        {"file:///etc/hostname", 0, Result::ConnectionError, "Unsupported protocol", 0, ""},
        {server.Url("/to-file"), 0, Result::ConnectionError, "Unsupported protocol", 302, ""},
        {server.Url("/bad-gzip"), 0, Result::DataProcessingError, "Failed to decode the response body", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = WebRequest::Get(c.url);
        r->SetTimeout(c.timeout);
        r->Send();
        Finish(r);
        EXPECT_EQ(r->result(), c.result);
        // Only the start is compared, so the message may carry further detail.
        EXPECT_TRUE(r->error().starts_with(c.error)) << r->error();
        EXPECT_EQ(r->responseCode(), c.code);
        EXPECT_EQ(r->text(), c.body);
    }
}

TEST_F(WebRequestTest, BodiesReachTheServerAsSent) {
    // Covers a space, a reserved character in a value, a non-ASCII key and an empty value.
    auto form = WebRequest::PostForm(server.Url("/echo"), {{"a", "1"}, {"b", "x y&z"}, {"\xC3\xA9", "="}, {"k", ""}});
    auto json = WebRequest::Create(server.Url("/echo"), "POST");
    json->SetRequestHeader("Content-Type", "application/json;charset=utf-8");
    json->SetBody(ToBytes(R"({"id":1})"));
    // Has a content type but no body, which must still arrive as a POST with that type.
    auto emptyJson = WebRequest::Create(server.Url("/echo"), "POST");
    emptyJson->SetRequestHeader("Content-Type", "application/json;charset=utf-8");
    auto raw = WebRequest::Create(server.Url("/echo"), "PUT");
    // The leading zero byte would cut the body short if it were handled as a C string.
    raw->SetBody(Bytes{0, 1, 2});
    // All four are sent before the first is waited for, so they are in flight together.
    for (auto& r : {form, json, emptyJson, raw}) r->Send();
    for (auto& r : {form, json, emptyJson, raw}) Finish(r);

    // Space becomes +, & and = inside names or values are escaped, the two UTF-8 bytes of the key
    // are escaped one by one, and the empty value keeps its equals sign.
    EXPECT_EQ(form->text(), "a=1&b=x+y%26z&%C3%A9=%3D&k=");
    EXPECT_EQ(form->GetResponseHeader("X-Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(json->text(), R"({"id":1})");
    EXPECT_EQ(json->GetResponseHeader("X-Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(emptyJson->text(), "");
    EXPECT_EQ(emptyJson->GetResponseHeader("X-Method"), "POST");
    EXPECT_EQ(emptyJson->GetResponseHeader("X-Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(raw->downloadedData(), (Bytes{0, 1, 2}));
    EXPECT_EQ(raw->GetResponseHeader("X-Method"), "PUT");
    EXPECT_EQ(raw->GetResponseHeader("X-Content-Type"), "(none)") << "no made-up content type";
    for (const auto& s : server.seen())
        if (s.method == "POST" && s.body.empty()) {
            // An empty POST must state its zero length explicitly. Of the requests sent here only
            // emptyJson meets the condition.
            EXPECT_NE(s.head.find("Content-Length: 0"), std::string::npos);
        }
}

TEST_F(WebRequestTest, RefusesBadInputAndMisuse) {
    auto r = WebRequest::Get(server.Url("/ok"));
    // A line break in a value would start a new header, a space is not allowed in a header name,
    // and a method holding a whole request line would change the request.
    EXPECT_THROW(r->SetRequestHeader("X-A", "1\r\nX-Injected: 1"), ArgumentError);
    EXPECT_THROW(r->SetRequestHeader("Bad Name", "1"), ArgumentError);
    EXPECT_THROW(WebRequest::Create(server.Url("/ok"), "GET /x HTTP/1.1\r\n"), ArgumentError);
    EXPECT_THROW(WebRequest::Get(""), ArgumentError);
    EXPECT_THROW(r->SetTimeout(-1), ArgumentError);
    r->Send();
    // A request can be sent once, and after that its headers are fixed.
    EXPECT_THROW(r->Send(), InvalidOperationError);
    EXPECT_THROW(r->SetRequestHeader("X-A", "1"), InvalidOperationError);
    Finish(r);
    // The refused calls before and after Send must not have disturbed the request.
    EXPECT_EQ(r->result(), Result::Success);
}

TEST_F(WebRequestTest, AbortAndDroppedRequestsAreCleanedUp) {
    auto& service = engine->service<WebRequests>();
    auto aborted = WebRequest::Get(server.Url("/slow"));
    aborted->Send();
    Tick(3);
    aborted->Abort();
    EXPECT_FALSE(aborted->isDone()) << "completion waits for the frame pump";
    // Abort takes the request out of the service at once, while isDone changes only in the next
    // frame.
    EXPECT_EQ(service.activeCount(), 0u);
    Tick();
    EXPECT_TRUE(aborted->isDone());
    EXPECT_EQ(aborted->result(), Result::ConnectionError);
    EXPECT_EQ(aborted->error(), "Request aborted");

    {
        auto dropped = WebRequest::Get(server.Url("/slow"));
        bool called = false;
        dropped->OnComplete([&] { called = true; });
        dropped->Send();
        Tick(3);
        EXPECT_EQ(service.activeCount(), 1u);
        // Releasing the last Ref cancels the transfer, and the callback is dropped with it.
        dropped.reset();
        EXPECT_EQ(service.activeCount(), 0u);
        Tick(3);
        EXPECT_FALSE(called);
    }

    // Still in flight when the engine goes: no callback afterwards, nothing dangling.
    auto orphan = WebRequest::Get(server.Url("/slow"));
    orphan->Send();
    Tick(2);
    engine.reset();
    // No frame ran after the engine was destroyed, so the request never completes, though it
    // already carries the abort error.
    EXPECT_FALSE(orphan->isDone());
    EXPECT_EQ(orphan->error(), "Request aborted");
    // Released after the engine on purpose: the request must not reach back into a service that is
    // gone.
    orphan.reset();
}

// The url is taken by value so that it lives in the coroutine frame, as does the request held by r
// during the wait. The string behind out must outlive the task.
Task<void> Fetch(std::string url, std::string* out) {
    auto r = WebRequest::Get(std::move(url));
    r->Send();
    co_await WaitFor(r);
    *out = r->result() == Result::Success ? r->text() : r->error();
}

TEST_F(WebRequestTest, ATaskAwaitsARequest) {
    std::string got;
    auto task = engine->StartTask(Fetch(server.Url("/ok"), &got));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (task.IsRunning() && std::chrono::steady_clock::now() < until) {
        Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(got, "hello");

    // A stopped task lets go of its request mid-flight. The engine keeps a stopped task's last
    // wait (which holds the request) until the task itself is released.
    auto stopped = engine->StartTask(Fetch(server.Url("/slow"), &got));
    Tick(2);
    EXPECT_EQ(engine->service<WebRequests>().activeCount(), 1u);
    stopped.Stop();
    stopped = {};
    Tick();
    EXPECT_EQ(engine->service<WebRequests>().activeCount(), 0u);
    // The stopped body never reached its assignment to out, so the text from the first fetch is
    // still there.
    EXPECT_EQ(got, "hello");
}

}  // namespace
}  // namespace keel
