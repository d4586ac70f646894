// The network classes as scripts see them. Byte arrays (message bodies, record data, buffer
// contents) cross as Lua strings.
#include "net/NetLua.h"

#include <limits>

#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "net/ByteBuffer.h"
#include "net/Message.h"
#include "net/NetworkManager.h"

namespace keel {

namespace {
// Tags for the classes that only hold constants.
struct ConnEventConstants {};
// Empty on purpose: the three names are read from Protocal inside the property lambdas below. The
// name that scripts use comes from the string handed to Class, so renaming this tag leaves scripts
// unaffected, while changing that string does not.
struct ProtocalConstants {};

// Passes its argument straight back, so the liveness check fits inside an expression: in
// Live(m).timeout = s the check has finished before the field is written. The lambdas that set the
// timeout, send a message or start an HTTP request go through it. A new lambda that acts on the
// manager should do the same.
NetworkManager& Live(NetworkManager& m) {
    lua::CheckAlive(m);
    return m;
}
}  // namespace

// Member pointers are bound directly where the C++ signature already suits a script. Lambdas stand
// where something must change on the way: a string becomes Bytes, an integer becomes a ConnEvent,
// a signed 64-bit number becomes an unsigned size or a 32-bit value. Keep the argument names and
// help texts in step with the signatures, since they are plain strings that the compiler does not
// compare with them.
void DescribeNetLua() {
    // Runs on each call, outside the block below and ahead of it, so the platform types are
    // described before the classes here that build on them.
    lua::DescribePlatformTypes();
    // The whole block is passed as a macro argument, so a preprocessor directive such as #if must
    // not be placed inside it; the language leaves the result undefined.
    KEEL_LUA_ONCE({
        using lua::Class;
        using Callback = NetworkManager::HttpCallback;

        Class<NetworkManager>("NetworkManager", "The game-server connection, its per-frame delivery into \"Net/Network\", and HTTP requests.")
            .Base<Component>()
            .StaticProperty("Instance", [] { return NetworkManager::InstanceRef(); }, nullptr, "The network manager")
            .Property("timeout", [](NetworkManager& m) { return m.timeout; },
                      [](NetworkManager& m, std::int32_t s) { Live(m).timeout = s; }, "HTTP request timeout in seconds")
            .StaticProperty("maxQueuedBytes", &NetworkManager::maxQueuedBytes, &NetworkManager::SetMaxQueuedBytes,
                            "Bytes of queued records past which the connection stops reading until a drain (64 MiB)")
            .StaticProperty("maxFrameLength", &NetworkManager::maxFrameLength, &NetworkManager::SetMaxFrameLength,
                            "Longest frame accepted from the server, in bytes (64 MiB)")
            .StaticProperty("maxInflatedLength", &NetworkManager::maxInflatedLength, &NetworkManager::SetMaxInflatedLength,
                            "Most bytes a compressed frame may inflate to (16 MiB)")
            .Method("ConnectServer", &NetworkManager::ConnectServer, "host, port",
                    "Takes \"Net/Network\" as the module and starts connecting")
            .Method("ReConnect", &NetworkManager::ReConnect, "", "Connects again to the remembered address")
            .Method("IsConnected", &NetworkManager::IsConnected, "", "Whether the socket is connected")
            .Method("SendMessage",
                    [](NetworkManager& m, std::optional<ByteSpan> bytes, std::optional<std::string_view> msgName,
                       std::int32_t reqId) { Live(m).SendMessage(bytes, msgName, reqId); },
                    "bytes, msgName, reqId", "Frames the message body and sends it")
            .Method("Close", &NetworkManager::Close, "", "Closes the connection (OnDisconnect on the next frame)")
            .Static("HaveNetwork", &NetworkManager::HaveNetwork, "", "False only when the internet is not reachable")
            .Static("Dispose", &NetworkManager::Dispose, "", "Stops the HTTP requests and releases the module")
            .Static("DisposeLuaTable", &NetworkManager::DisposeLuaTable, "", "Releases the module and its functions")
            .Static("AddEvent",
                    [](std::int32_t packetId, std::string msgName, std::int32_t reqId, std::optional<std::string> data) {
                        // Absent data becomes an empty body, not an error. The record enters the
                        // same queue as those of the socket, so timing depends on the caller:
                        // added from "OnConnect" it is still delivered in that frame, because the
                        // record drain marks its end later; added from "OnSocket" it lies past the
                        // mark and waits for the next frame.
                        NetworkManager::AddEvent(packetId, std::move(msgName), reqId, data ? ToBytes(*data) : Bytes());
                    },
                    "packetId, msgName, reqId, data", "Queues a record as if the server had sent it")
            .Static("AddConnEvent", [](std::int32_t evt) { NetworkManager::AddConnEvent(static_cast<ConnEvent>(evt)); },
                    "evt", "Queues a connection event")
            .Static("CleanNetEvents", &NetworkManager::CleanNetEvents, "", "Drops every queued record and event")
            .Method("Post",
                    [](NetworkManager& m, std::string url, std::string data, Callback cb) {
                        // The request runs as a task that goes on over later frames, so it needs
                        // strings of its own. They arrive here by value and are moved along, which
                        // leaves nothing pointing into Lua memory once this call has returned.
                        Live(m).Post(std::move(url), std::move(data), std::move(cb));
                    },
                    "url, data, callback", "A form POST of \"k=v&k2=v2\"; callback(error, text)")
            .Method("Get",
                    [](NetworkManager& m, std::string url, Callback cb) { Live(m).Get(std::move(url), std::move(cb)); },
                    "url, callback", "A GET; callback(error, text)")
            .Method("PostJson",
                    [](NetworkManager& m, std::string url, std::string json, Callback cb) {
                        // Unlike Post and Get, this request is not remembered as the last one, so
                        // StopConnectHttp does not reach it.
                        Live(m).PostJson(std::move(url), std::move(json), std::move(cb));
                    },
                    "url, jsonParam, callback", "A JSON POST; callback(error, text)")
            .Method("StopConnectHttp", &NetworkManager::StopConnectHttp, "", "Stops the last Post or Get");

        Class<ByteBuffer>("ByteBuffer", "Big-endian binary writer and reader over a growable byte stream.")
            .Static("New",
                    [](std::optional<ByteSpan> data) {
                        // Presence decides here, not length: an empty Lua string still takes the
                        // constructor that wraps given bytes, and only a missing argument takes
                        // the default one. Both return a shared_ptr, so the buffer is held by
                        // shared ownership.
                        return data ? std::make_shared<ByteBuffer>(*data) : std::make_shared<ByteBuffer>();
                    },
                    "data", "An empty buffer, or one over the bytes of data for reading")
            .Static("Create", &ByteBuffer::Create, "", "An empty buffer")
            .Property("position", [](ByteBuffer& b) { return static_cast<std::int64_t>(b.stream().Position()); },
                      [](ByteBuffer& b, std::int64_t p) {
                          // The check must come before the cast to an unsigned size: with a 64-bit
                          // size_t, -1 would turn into 18446744073709551615. Zero is accepted, and
                          // a position past the end is not examined here but handed on to the
                          // stream.
                          if (p < 0) throw ArgumentError("A stream position cannot be negative.");
                          b.stream().SetPosition(static_cast<std::size_t>(p));
                      },
                      "Where the next read or write happens")
            .Property("length", [](ByteBuffer& b) { return static_cast<std::int64_t>(b.stream().Length()); }, nullptr,
                      "Bytes in the stream")
            .Method("WriteByte", &ByteBuffer::WriteByte, "v", "1 byte")
            .Method("WriteInt", &ByteBuffer::WriteInt, "v", "4 bytes, two's complement")
            .Method("WriteUInt",
                    [](ByteBuffer& b, std::int64_t v) {
                        // The accepted range joins the signed and the unsigned 32-bit ranges, from
                        // -2147483648 to 4294967295. The parameter is 64 bits wide so that a value
                        // such as 3000000000 arrives whole and anything outside the range can be
                        // refused instead of being cut down.
                        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::uint32_t>::max())
                            throw ArgumentError("WriteUInt takes a value that fits 32 bits.");
                        // Going through uint32_t keeps the low 32 bits, and the second cast only
                        // reinterprets them as signed. So 4294967295 and -1 both reach WriteUInt
                        // as -1 and write the same four bytes.
                        b.WriteUInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
                    },
                    "v", "4 bytes (the same bytes as WriteInt)")
            .Method("WriteShort", &ByteBuffer::WriteShort, "v", "2 bytes")
            .Method("WriteUShort", &ByteBuffer::WriteUShort, "v", "2 bytes")
            .Method("WriteLong", &ByteBuffer::WriteLong, "v", "8 bytes")
            .Method("WriteFloat", &ByteBuffer::WriteFloat, "v", "IEEE-754 single")
            .Method("WriteDouble", &ByteBuffer::WriteDouble, "v", "IEEE-754 double")
            .Method("WriteString", &ByteBuffer::WriteString, "v", "uint16 byte count, then the UTF-8 bytes")
            .Method("WriteRawBytes", &ByteBuffer::WriteRawBytes, "v", "The bytes, no count")
            .Method("WriteBytes", &ByteBuffer::WriteBytes, "v", "uint32 byte count, then the bytes")
            .Method("ReadByte", &ByteBuffer::ReadByte, "", "1 byte")
            .Method("ReadInt32", &ByteBuffer::ReadInt32, "", "4 bytes, two's complement")
            .Method("ReadShort", &ByteBuffer::ReadShort, "", "2 bytes, signed")
            .Method("ReadUShort", &ByteBuffer::ReadUShort, "", "2 bytes, unsigned")
            .Method("ReadLong", &ByteBuffer::ReadLong, "", "8 bytes")
            .Method("ReadFloat", &ByteBuffer::ReadFloat, "", "IEEE-754 single")
            .Method("ReadDouble", &ByteBuffer::ReadDouble, "", "IEEE-754 double")
            .Method("ReadString", &ByteBuffer::ReadString, "", "uint16 byte count, then UTF-8")
            .Method("ReadBytes", "len",
                    "With no argument an int32 count then the bytes; with len the next len bytes (fewer at the end)",
                    [](ByteBuffer& b) { return b.ReadBytes(); },
                    [](ByteBuffer& b, std::int32_t len) { return b.ReadBytes(len); })
            .Method("ToBytes", &ByteBuffer::ToBytes, "", "The whole content")
            .Method("Flush", &ByteBuffer::Flush, "", "Flushes the writer")
            .Method("Close", &ByteBuffer::Close, "", "Drops the stream");

        Class<Message>("Message", "One decoded packet record.")
            .Static("New",
                    [](std::int32_t packetId, std::string msgName, std::int32_t reqId, std::optional<ByteSpan> data) {
                        // Copies the bytes out of the span, so the record owns its body and does
                        // not depend on the Lua string. This only builds a record; queueing one is
                        // the work of NetworkManager.AddEvent. The Data getter below returns a
                        // copy as well, so a script changes the body by assigning a whole new
                        // string.
                        return std::make_shared<Message>(packetId, std::move(msgName), reqId,
                                                         data ? Bytes(data->begin(), data->end()) : Bytes());
                    },
                    "packetId, msgName, reqId, data", "A record")
            .Property("PacketId", [](Message& m) { return m.PacketId; }, [](Message& m, std::int32_t v) { m.PacketId = v; },
                      "Packet id of its frame")
            .Property("MsgName", [](Message& m) { return m.MsgName; }, [](Message& m, std::string v) { m.MsgName = std::move(v); },
                      "Message name")
            .Property("ReqId", [](Message& m) { return m.ReqId; }, [](Message& m, std::int32_t v) { m.ReqId = v; },
                      "Request id")
            .Property("Data", [](Message& m) { return m.Data; }, [](Message& m, ByteSpan v) { m.Data.assign(v.begin(), v.end()); },
                      "Record body");

        Class<ConnEventConstants>("ConnEvent", "Connection events.")
            .Constant("Connected", static_cast<lua_Integer>(ConnEvent::Connected))
            .Constant("Disconnected", static_cast<lua_Integer>(ConnEvent::Disconnected));

        Class<ProtocalConstants>("Protocal", "Names of the connection events.")
            .StaticProperty("Connect", [] { return std::string(Protocal::Connect); }, nullptr, "\"OnConnect\"")
            .StaticProperty("Exception", [] { return std::string(Protocal::Exception); }, nullptr, "\"OnException\"")
            .StaticProperty("Disconnect", [] { return std::string(Protocal::Disconnect); }, nullptr, "\"OnDisconnect\"");
    });
}

}  // namespace keel
