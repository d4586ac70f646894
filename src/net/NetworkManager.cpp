/*
 * Brings network traffic from the socket's worker threads to a Lua module on the main thread, and
 * runs HTTP requests as tasks that end in a callback. ConnectServer loads the module, keeps its
 * handler functions and starts the socket; records and connection events then collect in the
 * queues of NetRuntime until Update drains them, events before records. The module table acts as
 * the gate: while it is empty, current entries stay queued and no handler runs. HTTP shares none
 * of this path and reports failures through the callback, on a later frame even when a request
 * could not start.
 */
#include "net/NetworkManager.h"

#include <lua.hpp>

#include "net/NetRuntime.h"
#include "net/SocketClient.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "platform/WebRequest.h"
#include "scripting/LuaModule.h"
#include "util/Utf8.h"

namespace keel {

KEEL_REGISTER_COMPONENT(NetworkManager)

namespace {

struct NetworkManagerState {
    Ref<NetworkManager> instance;
};

NetworkManagerState& State() { return Statics::Get<NetworkManagerState>(); }

// A missing entry, or one that is not a function, gives an empty handle. The drain tests for that
// before calling, so a module may leave out handlers it does not need.
lua::LuaFunction FunctionOf(const lua::LuaTable& table, std::string_view name) {
    lua::LuaValue v = table.Get(name);
    return v.isFunction() ? v.asFunction() : lua::LuaFunction();
}

// The form fields of "a=1&b=2": the part before the first "=" names a field, the part after it
// up to the next "=" is its value. A piece without "=" (an empty string is one) cannot be a field.
std::optional<std::string> SplitForm(std::string_view data, WebRequest::Fields& fields) {
    // Returns nothing on success and the offending piece on failure. For "a=1&b=2=3" the fields
    // are a="1" and b="2". For "a=1&" the search resumes at 4, the end of the text, finds an empty
    // piece and returns "", so a trailing "&" refuses the whole form. Fields found before a bad
    // piece stay in the output, and the caller must discard them.
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = data.find('&', start);
        const std::string_view piece = data.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) return std::string(piece);
        const std::string_view rest = piece.substr(eq + 1);
        fields.emplace_back(std::string(piece.substr(0, eq)), std::string(rest.substr(0, rest.find('='))));
        if (amp == std::string_view::npos) return std::nullopt;
        start = amp + 1;
    }
}

}  // namespace

NetworkManager::~NetworkManager() = default;

NetworkManager* NetworkManager::Instance() {
    // Null until Awake has stored the component, so static callers must test the result.
    if (!Statics::Exists<NetworkManagerState>()) return nullptr;
    return State().instance.get();
}

Ref<NetworkManager> NetworkManager::InstanceRef() {
    if (!Statics::Exists<NetworkManagerState>()) return nullptr;
    return State().instance;
}

SocketClient& NetworkManager::socket() {
    // Created on demand because Close() resets the pointer; the next call that needs a socket then
    // gets a fresh client.
    if (!socket_) socket_ = SocketClient::Create();
    return *socket_;
}

void NetworkManager::Awake() {
    State().instance = std::static_pointer_cast<NetworkManager>(shared_from_this());
    socket();
}

void NetworkManager::Update() { checkEvents(); }

void NetworkManager::OnDestroy() {
    // Goes through socket() so that socket_ is set for the direct uses below, even when Close()
    // has already released the client.
    socket().OnRemove();
    // The client goes with the component: nothing it started may outlive the worker pool.
    socket_->Dispose();
    socket_.reset();
    Log::Info("~NetworkManager was destroy");
}

// ---------------------------------------------------------------- connection

void NetworkManager::ConnectServer(const std::string& host, std::int32_t port) {
    // A module that is not a table throws before the socket is touched, so no connection starts
    // without one. The handlers are looked up once here: a function replaced in the module later
    // is not seen until the next ConnectServer.
    lua::LuaValue module = LuaModule::Instance().Import(kModuleName);
    if (!module.isTable()) {
        _luaTable = lua::LuaTable();
        throw NullReferenceError("The Lua module \"" + std::string(kModuleName) + "\" did not evaluate to a table.");
    }
    _luaTable = module.asTable();
    _onSocketFunc = FunctionOf(_luaTable, "OnSocket");
    _onConnectFunc = FunctionOf(_luaTable, Protocal::Connect);
    _onDisconnectFunc = FunctionOf(_luaTable, Protocal::Disconnect);
    socket().ConnectServer(host, port);
}

void NetworkManager::ReConnect() { socket().Reconnect(); }

bool NetworkManager::IsConnected() { return socket().IsConnected(); }

void NetworkManager::SendMessage(std::optional<ByteSpan> bytes, std::optional<std::string_view> msgName,
                                 std::int32_t reqId) {
    socket().WriteMessage(bytes, msgName, reqId);
}

void NetworkManager::Close() {
    // Must come before the close: events enqueued after the replacement belong to the new
    // generation and survive it, so a disconnect reported by closing is still delivered. In the
    // other order it would be dropped along with the stale events.
    NetRuntime::Get().connEvents().Replace();
    if (socket_) {
        socket_->Close(true);
        socket_->Dispose();
        socket_.reset();
    }
    Log::Info("===============  Close socket  =================");
}

bool NetworkManager::HaveNetwork() {
    Engine* e = Engine::TryGet();
    return e && e->internetReachability() != NetworkReachability::NotReachable;
}

void NetworkManager::AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data) {
    NetRuntime::Get().AddEvent(packetId, std::move(msgName), reqId, std::move(data));
}

void NetworkManager::AddConnEvent(ConnEvent evt) { NetRuntime::Get().AddConnEvent(evt); }

void NetworkManager::CleanNetEvents() { NetRuntime::Get().CleanNetEvents(); }

namespace {
std::size_t Positive(std::int64_t v, const char* name) {
    // Zero is refused too. The test precedes the cast because a negative number would become an
    // enormous unsigned limit.
    if (v <= 0) throw ArgumentError("The setting " + std::string(name) + " must be positive, not " + std::to_string(v) + ".");
    return static_cast<std::size_t>(v);
}
}  // namespace

std::int64_t NetworkManager::maxFrameLength() { return static_cast<std::int64_t>(NetRuntime::Get().maxFrameLength.load()); }
void NetworkManager::SetMaxFrameLength(std::int64_t bytes) {
    NetRuntime::Get().maxFrameLength.store(Positive(bytes, "maxFrameLength"));
}
std::int64_t NetworkManager::maxInflatedLength() {
    return static_cast<std::int64_t>(NetRuntime::Get().maxInflatedLength.load());
}
void NetworkManager::SetMaxInflatedLength(std::int64_t bytes) {
    NetRuntime::Get().maxInflatedLength.store(Positive(bytes, "maxInflatedLength"));
}
std::int64_t NetworkManager::maxQueuedBytes() { return static_cast<std::int64_t>(NetRuntime::Get().maxQueuedBytes.load()); }
void NetworkManager::SetMaxQueuedBytes(std::int64_t bytes) {
    NetRuntime& rt = NetRuntime::Get();
    rt.maxQueuedBytes.store(Positive(bytes, "maxQueuedBytes"));
    // A higher bound may let waiting connections read again at once.
    rt.Drained();
}

void NetworkManager::Dispose() {
    if (NetworkManager* m = Instance()) {
        m->StopAllTasks();
        m->lastHttp_ = {};
    }
    DisposeLuaTable();
}

void NetworkManager::DisposeLuaTable() {
    NetworkManager* m = Instance();
    if (!m) return;
    // The members are emptied before the table is reset, so the manager no longer refers to the
    // module by the time Reset runs.
    lua::LuaTable table = std::move(m->_luaTable);
    m->_luaTable = lua::LuaTable();
    m->_onSocketFunc = lua::LuaFunction();
    m->_onConnectFunc = lua::LuaFunction();
    m->_onDisconnectFunc = lua::LuaFunction();
    table.Reset();
}

// ---------------------------------------------------------------- per-frame drain

void NetworkManager::CallHandler(const lua::LuaFunction& fn) {
    // The handle must not be empty, since the Lua state is taken from it; checkEvents tests this
    // first. The module table is pushed as the single argument, which a handler declared with a
    // colon receives as self.
    lua_State* L = fn.state();
    const int top = lua_gettop(L);
    fn.Push(L);
    _luaTable.Push(L);
    lua::ProtectedCall(L, 1);
    lua_settop(L, top);
}

void NetworkManager::CallOnSocket(const Message& m) {
    lua_State* L = _onSocketFunc.state();
    const int top = lua_gettop(L);
    // Six slots are needed: the function, the module table and four message values. The call
    // counts five arguments because the table is one of them.
    luaL_checkstack(L, 8, "network message");
    // Pushed first, so the handles may change during the call.
    _onSocketFunc.Push(L);
    _luaTable.Push(L);
    lua_pushinteger(L, m.PacketId);
    lua_pushlstring(L, m.MsgName.data(), m.MsgName.size());
    lua_pushinteger(L, m.ReqId);
    // The explicit length keeps zero bytes inside the body; a C string push would stop at the
    // first one.
    lua_pushlstring(L, reinterpret_cast<const char*>(m.Data.data()), m.Data.size());
    lua::ProtectedCall(L, 5);
    lua_settop(L, top);
}

void NetworkManager::checkEvents() {
    NetRuntime& rt = NetRuntime::Get();
    if (_luaTable.empty()) {
        // Nothing is delivered, but what a replacement dropped is freed.
        rt.connEvents().DropReplaced();
        rt.events().DropReplaced();
        rt.Drained();
        return;
    }
    ConnEvent evt;
    // An event has left the queue before its handler runs, so one whose handler throws is not
    // delivered again. Such an error also puts off the record drain below.
    while (rt.connEvents().TryDequeue(evt)) {
        // No guard: an error ends this frame's drain, the rest waits for the next.
        if (evt == ConnEvent::Connected) {
            if (!_onConnectFunc.empty() && !_luaTable.empty()) CallHandler(_onConnectFunc);
        } else if (evt == ConnEvent::Disconnected) {
            if (!_onDisconnectFunc.empty() && !_luaTable.empty()) CallHandler(_onDisconnectFunc);
        }
    }
    // Only the records queued when the drain starts: a server sending faster than "OnSocket"
    // takes them would otherwise keep this frame from ever ending.
    const auto end = rt.events().End();
    Message m;
    while (rt.events().TryDequeue(m, end)) {
        // Tested for every record because "OnSocket" may itself release the module. The remaining
        // records up to the mark are then taken and dropped, not kept for a later module.
        if (_onSocketFunc.empty() || _luaTable.empty()) continue;
        try {
            CallOnSocket(m);
        } catch (const LuaError& e) {
            Log::Error("network msg: " + m.MsgName);
            Log::Error(e.what(), e.traceback());
        } catch (const std::exception& e) {
            Log::Error("network msg: " + m.MsgName);
            Log::Error(e.what());
        }
    }
    // Receivers parked while the queue was over its bound could otherwise stay parked after it has
    // emptied.
    rt.Drained();
}

// ---------------------------------------------------------------- HTTP

Task<void> NetworkManager::RunRequest(std::shared_ptr<WebRequest> request, HttpCallback callback) {
    std::string error;
    try {
        request->SetTimeout(timeout);
        request->Send();
    } catch (const std::exception& e) {
        // The message is carried out of the handler because co_await is not allowed inside a catch
        // block. The three request tasks below follow the same pattern.
        error = e.what();
    }
    if (error.empty()) {
        co_await WaitFor(request);
        const std::string text = utf8::Sanitize(request->downloadedData());
        if (request->result() == WebRequest::Result::Success) {
            if (callback) callback("", text);
            co_return;
        }
        error = request->error();
        Log::Info(error);
        // Whatever text was downloaded goes along with the error; on success the error string is
        // empty instead.
        if (callback) callback(error, text);
        co_return;
    }
    // The request could not even start: told like any other failure, on a later frame.
    Log::Info(error);
    co_await NextFrame();
    if (callback) callback(error, "");
}

namespace {
Task<void> Refuse(std::string error, NetworkManager::HttpCallback callback) {
    Log::Info(error);
    // Waiting a frame keeps the callback from running inside the call that asked for the request.
    co_await NextFrame();
    if (callback) callback(error, "");
}
}  // namespace

Task<void> NetworkManager::PostTask(std::string url, std::string data, HttpCallback callback) {
    WebRequest::Fields fields;
    if (auto bad = SplitForm(data, fields)) {
        co_await Refuse("Invalid form data: the piece \"" + *bad + "\" has no \"=\"; nothing was sent.", std::move(callback));
        co_return;
    }
    std::shared_ptr<WebRequest> request;
    std::string error;
    try {
        request = WebRequest::PostForm(std::move(url), std::move(fields));
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!request) {
        co_await Refuse(std::move(error), std::move(callback));
        co_return;
    }
    co_await RunRequest(std::move(request), std::move(callback));
}

Task<void> NetworkManager::GetTask(std::string url, HttpCallback callback) {
    std::shared_ptr<WebRequest> request;
    std::string error;
    try {
        request = WebRequest::Get(std::move(url));
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!request) {
        co_await Refuse(std::move(error), std::move(callback));
        co_return;
    }
    co_await RunRequest(std::move(request), std::move(callback));
}

Task<void> NetworkManager::PostJsonTask(std::string url, std::string jsonParam, HttpCallback callback) {
    std::shared_ptr<WebRequest> request;
    std::string error;
    try {
        request = WebRequest::Create(std::move(url), "POST");
        if (!jsonParam.empty()) request->SetBody(ToBytes(jsonParam));
        request->SetRequestHeader("Content-Type", "application/json;charset=utf-8");
    } catch (const std::exception& e) {
        // The request may already exist when setting the body or the header throws. Clearing it
        // makes the test below take the refusal path instead of sending a half-prepared request.
        request.reset();
        error = e.what();
    }
    if (!request) {
        co_await Refuse(std::move(error), std::move(callback));
        co_return;
    }
    co_await RunRequest(std::move(request), std::move(callback));
}

void NetworkManager::Post(std::string url, std::string data, HttpCallback callback) {
    // Overwrites the handle of an earlier Post or Get, so after two in a row StopConnectHttp
    // reaches only the second.
    lastHttp_ = StartTask(PostTask(std::move(url), std::move(data), std::move(callback)));
}

void NetworkManager::Get(std::string url, HttpCallback callback) {
    lastHttp_ = StartTask(GetTask(std::move(url), std::move(callback)));
}

void NetworkManager::PostJson(std::string url, std::string jsonParam, HttpCallback callback) {
    // The handle is not kept, so lastHttp_ still names the Post or Get made before.
    StartTask(PostJsonTask(std::move(url), std::move(jsonParam), std::move(callback)));
}

void NetworkManager::StopConnectHttp() {
    lastHttp_.Stop();
    lastHttp_ = {};
}

}  // namespace keel
