#pragma once
// The scripts' front end to the network: the game-server connection, the per-frame delivery of
// its records and connection events into the Lua module "Net/Network", and simple HTTP requests.
//
// The two queues are process-wide (NetRuntime): the socket's worker threads enqueue, the main
// thread drains them once per frame, in Update, into the module's functions, each called with the
// module table first:
//   "OnConnect"(module)                                   per Connected event
//   "OnDisconnect"(module)                                per Disconnected event
//   "OnSocket"(module, packetId, msgName, reqId, data)    per record; data is a Lua string
// Every connection event queued so far comes before the records. A frame's drain delivers the
// records queued when it starts; records that arrive meanwhile wait for the next frame, so a
// server that sends faster than "OnSocket" takes its records cannot keep a frame from ending.
// An error in "OnConnect" or "OnDisconnect" leaves the frame's drain at once (the engine logs it;
// the rest waits a frame); an error in "OnSocket" is logged as two error lines, "network msg: " +
// the record's name, then the error's message, and the drain goes on. Nothing is drained while
// no module is set.
//
// Limits on what a server can make the client hold (process-wide settings, bytes):
//   maxQueuedBytes     (64 MiB)  while the queued records weigh more, the connection stops
//                                reading; it reads again once a drain has brought them below.
//                                Nothing is dropped: TCP flow control slows the server down.
//   maxFrameLength     (64 MiB)  a frame whose length field says more is malformed
//   maxInflatedLength  (16 MiB)  a compressed payload that inflates to more is malformed
// A malformed frame is logged ("ReceiveCallback Err: ...") and closes the connection with a
// Disconnected event; no more than the limits is ever allocated for it. A closed connection
// frees its unconsumed bytes at once.
//
// HTTP: Post (form), Get and PostJson run as tasks on this component and call back on the main
// thread with (error, text): ("", body) on success, (error text, error body) otherwise, with the
// error text also written to the engine log. A Post whose data has a piece without "=" is refused
// without sending anything: the callback gets ("Invalid form data: ...", "") on the next frame.
// StopConnectHttp stops only the last Post or Get; a stopped task never calls back.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lua/bind/LuaEnv.h"
#include "net/Message.h"
#include "platform/Bytes.h"
#include "platform/Component.h"
#include "platform/Task.h"

namespace keel {

class SocketClient;
class WebRequest;

class NetworkManager final : public Component {
    KEEL_COMPONENT(NetworkManager, Component)
public:
    using HttpCallback = std::function<void(const std::string& error, const std::string& text)>;

    static constexpr const char* kModuleName = "Net/Network";

    NetworkManager() = default;
    ~NetworkManager() override;

    // The latest manager created; null before the first. A destroyed manager stays here and
    // answers "not alive" to the scripts.
    static NetworkManager* Instance();
    static Ref<NetworkManager> InstanceRef();

    // Request timeout in seconds, applied to each HTTP request when it is created.
    std::int32_t timeout = 6;

    // Imports "Net/Network" (the Lua host's cached import) and looks up its three functions, then
    // starts connecting. When the module is not a table, no connection starts and
    // NullReferenceError is raised.
    void ConnectServer(const std::string& host, std::int32_t port);
    // Closes a connected socket without an event and connects again to the remembered address;
    // ArgumentError when there is none (after Close, for instance).
    void ReConnect();
    bool IsConnected();
    void SendMessage(std::optional<ByteSpan> bytes, std::optional<std::string_view> msgName, std::int32_t reqId);
    // Drops pending connection events, closes the connection with a Disconnected event and drops
    // the socket client (the next operation makes a fresh one, with no remembered address).
    void Close();

    // False only when the engine reports that the internet is not reachable.
    static bool HaveNetwork();
    // Any thread.
    static void AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data);
    static void AddConnEvent(ConnEvent evt);
    static void CleanNetEvents();

    // The receive limits above; ArgumentError for a value that is not positive. They apply from
    // the next receive on.
    static std::int64_t maxQueuedBytes();
    static void SetMaxQueuedBytes(std::int64_t bytes);
    static std::int64_t maxFrameLength();
    static void SetMaxFrameLength(std::int64_t bytes);
    static std::int64_t maxInflatedLength();
    static void SetMaxInflatedLength(std::int64_t bytes);
    // Stops every task of the instance (all HTTP requests), then DisposeLuaTable. The connection
    // stays open.
    static void Dispose();
    // Drops the module and its functions; nothing is drained until the next ConnectServer.
    static void DisposeLuaTable();

    void Post(std::string url, std::string data, HttpCallback callback);
    void Get(std::string url, HttpCallback callback);
    void PostJson(std::string url, std::string jsonParam, HttpCallback callback);
    void StopConnectHttp();

    bool hasLuaTable() const { return !_luaTable.empty(); }
    // The socket client, made first when missing.
    SocketClient& socket();

    void Awake() override;
    void Update() override;
    void OnDestroy() override;
    unsigned callbacks() const override { return kUpdate; }

private:
    void checkEvents();
    void CallHandler(const lua::LuaFunction& fn);
    void CallOnSocket(const Message& m);
    Task<void> PostTask(std::string url, std::string data, HttpCallback callback);
    Task<void> GetTask(std::string url, HttpCallback callback);
    Task<void> PostJsonTask(std::string url, std::string jsonParam, HttpCallback callback);
    Task<void> RunRequest(std::shared_ptr<WebRequest> request, HttpCallback callback);

    std::shared_ptr<SocketClient> socket_;
    lua::LuaTable _luaTable;
    lua::LuaFunction _onSocketFunc, _onConnectFunc, _onDisconnectFunc;
    TaskHandle lastHttp_;
};

}  // namespace keel
