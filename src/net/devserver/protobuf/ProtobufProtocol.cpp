// The development server's protocol on libprotobuf: descriptor sets built into a pool, dynamic
// messages for the requests, replies and pushes. Built into libkeel_devprotocol.so only.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <chrono>
#include <initializer_list>

#include "net/devserver/DevProtocolBackend.h"
#include "platform/Error.h"

namespace keel {

namespace pb = google::protobuf;

namespace {

// Gathers what the pool reports while building files, joined with "; ", so that the constructor
// can put it into its FormatError.
class Collector : public pb::DescriptorPool::ErrorCollector {
public:
    void AddError(const std::string& filename, const std::string& element, const pb::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!errors.empty()) errors += "; ";
        errors += filename + (element.empty() ? "" : " (" + element + ")") + ": " + message;
    }
    std::string errors;
};

std::int64_t NowMs() {
    // system_clock, because the fields carry wall-clock time since the Unix epoch.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Compares the declared types, not the C++ ones, so an int32 does not match an sint32. For
// messages, groups and enums the kind alone is not enough, and the full type names must agree too.
bool SameType(const pb::FieldDescriptor* a, const pb::FieldDescriptor* b) {
    if (a->type() != b->type() || a->is_repeated() != b->is_repeated()) return false;
    if (a->type() == pb::FieldDescriptor::TYPE_MESSAGE || a->type() == pb::FieldDescriptor::TYPE_GROUP)
        return a->message_type()->full_name() == b->message_type()->full_name();
    if (a->type() == pb::FieldDescriptor::TYPE_ENUM) return a->enum_type()->full_name() == b->enum_type()->full_name();
    return true;
}

// Copies field from (of from's message) into to (of to's message); both have the same type.
void CopyField(const pb::Message& from, const pb::FieldDescriptor* ff, pb::Message& to, const pb::FieldDescriptor* tf) {
    const pb::Reflection* rf = from.GetReflection();
    const pb::Reflection* rt = to.GetReflection();
    using C = pb::FieldDescriptor::CppType;
    // Elements are appended, so the target field must start out empty, as it does in a new reply.
    if (ff->is_repeated()) {
        const int n = rf->FieldSize(from, ff);
        for (int i = 0; i < n; ++i) {
            switch (ff->cpp_type()) {
                case C::CPPTYPE_INT32: rt->AddInt32(&to, tf, rf->GetRepeatedInt32(from, ff, i)); break;
                case C::CPPTYPE_INT64: rt->AddInt64(&to, tf, rf->GetRepeatedInt64(from, ff, i)); break;
                case C::CPPTYPE_UINT32: rt->AddUInt32(&to, tf, rf->GetRepeatedUInt32(from, ff, i)); break;
                case C::CPPTYPE_UINT64: rt->AddUInt64(&to, tf, rf->GetRepeatedUInt64(from, ff, i)); break;
                case C::CPPTYPE_DOUBLE: rt->AddDouble(&to, tf, rf->GetRepeatedDouble(from, ff, i)); break;
                case C::CPPTYPE_FLOAT: rt->AddFloat(&to, tf, rf->GetRepeatedFloat(from, ff, i)); break;
                case C::CPPTYPE_BOOL: rt->AddBool(&to, tf, rf->GetRepeatedBool(from, ff, i)); break;
                // Enums are copied by number, so a value without a name in the enum can still be
                // carried over.
                case C::CPPTYPE_ENUM: rt->AddEnumValue(&to, tf, rf->GetRepeatedEnumValue(from, ff, i)); break;
                case C::CPPTYPE_STRING: rt->AddString(&to, tf, rf->GetRepeatedString(from, ff, i)); break;
                // CopyFrom needs both messages to be of the same type; SameType has checked that
                // by name, and both come from the one pool.
                case C::CPPTYPE_MESSAGE: rt->AddMessage(&to, tf)->CopyFrom(rf->GetRepeatedMessage(from, ff, i)); break;
            }
        }
        return;
    }
    // An unset field stays unset in the target, which lets the conventional values fill it later.
    // A proto3 field without presence counts as unset when it holds its default, such as 0 or "".
    if (!rf->HasField(from, ff)) return;
    switch (ff->cpp_type()) {
        case C::CPPTYPE_INT32: rt->SetInt32(&to, tf, rf->GetInt32(from, ff)); break;
        case C::CPPTYPE_INT64: rt->SetInt64(&to, tf, rf->GetInt64(from, ff)); break;
        case C::CPPTYPE_UINT32: rt->SetUInt32(&to, tf, rf->GetUInt32(from, ff)); break;
        case C::CPPTYPE_UINT64: rt->SetUInt64(&to, tf, rf->GetUInt64(from, ff)); break;
        case C::CPPTYPE_DOUBLE: rt->SetDouble(&to, tf, rf->GetDouble(from, ff)); break;
        case C::CPPTYPE_FLOAT: rt->SetFloat(&to, tf, rf->GetFloat(from, ff)); break;
        case C::CPPTYPE_BOOL: rt->SetBool(&to, tf, rf->GetBool(from, ff)); break;
        case C::CPPTYPE_ENUM: rt->SetEnumValue(&to, tf, rf->GetEnumValue(from, ff)); break;
        case C::CPPTYPE_STRING: rt->SetString(&to, tf, rf->GetString(from, ff)); break;
        case C::CPPTYPE_MESSAGE: rt->MutableMessage(&to, tf)->CopyFrom(rf->GetMessage(from, ff)); break;
    }
}

// The first singular field among names that is still unset.
const pb::FieldDescriptor* Unset(const pb::Message& m, std::initializer_list<const char*> names) {
    const pb::Descriptor* d = m.GetDescriptor();
    for (const char* n : names) {
        const pb::FieldDescriptor* f = d->FindFieldByName(n);
        // A name the message lacks, a repeated field and a field already set are all passed over
        // in favour of the next name.
        if (f && !f->is_repeated() && !m.GetReflection()->HasField(m, f)) return f;
    }
    return nullptr;
}

// Returns false and leaves the message alone when the field is not an integer.
bool SetInteger(pb::Message& m, const pb::FieldDescriptor* f, std::int64_t v) {
    const pb::Reflection* r = m.GetReflection();
    using C = pb::FieldDescriptor::CppType;
    switch (f->cpp_type()) {
        case C::CPPTYPE_INT32: r->SetInt32(&m, f, static_cast<std::int32_t>(v)); return true;
        case C::CPPTYPE_INT64: r->SetInt64(&m, f, v); return true;
        case C::CPPTYPE_UINT32: r->SetUInt32(&m, f, static_cast<std::uint32_t>(v)); return true;
        case C::CPPTYPE_UINT64: r->SetUInt64(&m, f, static_cast<std::uint64_t>(v)); return true;
        default: return false;
    }
}

void FillTime(pb::Message& m) {
    // Handles each name on its own, so a message with both "time" and "timestamp" gets both,
    // unlike Unset, which stops at the first match.
    for (const char* n : {"server_time", "time", "timestamp"}) {
        const pb::FieldDescriptor* f = m.GetDescriptor()->FindFieldByName(n);
        if (f && !f->is_repeated() && !m.GetReflection()->HasField(m, f)) SetInteger(m, f, NowMs());
    }
}

Bytes Serialize(const pb::Message& m) {
    std::string s;
    m.SerializeToString(&s);
    return ToBytes(s);
}

}  // namespace

// Holds the descriptor pool and makes messages from it at run time, with no generated classes.
// Once the constructor has succeeded, every file in the set has been built, and the other methods
// only look types up by full name.
class ProtobufProtocol final : public DevProtocol::Impl {
public:
    explicit ProtobufProtocol(ByteSpan bytes) {
        pb::FileDescriptorSet set;
        // Zero bytes parse as a valid, empty set, so the file count is checked as well.
        if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) || set.file_size() == 0)
            throw FormatError("The protocol file is not a descriptor set (protoc --descriptor_set_out).");
        for (const auto& file : set.file())
            if (!db_.Add(file)) throw FormatError("The protocol file defines " + file.name() + " twice or inconsistently.");
        pool_ = std::make_unique<pb::DescriptorPool>(&db_, &collector_);
        // The pool builds a file only when asked for it. Asking for each one here brings out a
        // missing import or an unknown type now and not at some later request.
        for (const auto& file : set.file())
            if (!pool_->FindFileByName(file.name()))
                throw FormatError("The protocol file " + file.name() + " cannot be built: " + collector_.errors);
    }

    // Finds message types only; the name of an enum or a service gives false.
    bool Knows(std::string_view typeName) const override { return Find(typeName) != nullptr; }

    std::optional<Bytes> Answer(std::string_view requestName, std::string_view replyName, ByteSpan body,
                                std::string& why) override {
        const pb::Descriptor* reqType = Find(requestName);
        if (!reqType) {
            why = "no message type " + std::string(requestName) + " in the protocol";
            return std::nullopt;
        }
        const pb::Descriptor* replyType = Find(replyName);
        if (!replyType) {
            why = "no reply type " + std::string(replyName) + " in the protocol";
            return std::nullopt;
        }
        auto request = New(reqType);
        // An empty body is valid and gives a request with no fields set, unless the type has
        // required fields.
        if (!request->ParseFromArray(body.data(), static_cast<int>(body.size()))) {
            why = "the body does not decode as " + std::string(requestName);
            return std::nullopt;
        }
        auto reply = New(replyType);
        // Fields are matched by name, not by number, so field 1 of the request may fill field 3 of
        // the reply. Fields whose types differ are left unset.
        for (int i = 0; i < replyType->field_count(); ++i) {
            const pb::FieldDescriptor* tf = replyType->field(i);
            const pb::FieldDescriptor* ff = reqType->FindFieldByName(tf->name());
            if (ff && SameType(ff, tf)) CopyField(*request, ff, *reply, tf);
        }
        // Comes after the copying, so a time sent by the client is kept.
        FillTime(*reply);
        // Unset gets one name at a time so that both fields can be filled. Each takes a new
        // number: the first reply with both gets "dev-1" as session and "dev-2" as token.
        for (const char* n : {"session", "token"})
            if (const pb::FieldDescriptor* f = Unset(*reply, {n}); f && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING)
                reply->GetReflection()->SetString(reply.get(), f, "dev-" + std::to_string(++sessions_));
        return Serialize(*reply);
    }

    Bytes MakePush(std::string_view typeName, std::int64_t seq) override {
        const pb::Descriptor* type = Find(typeName);
        if (!type) return {};
        auto push = New(type);
        // Only the first of these fields is used: a push with both "seq" and "id" gets just "seq",
        // and "id" is not tried even if "seq" turns out not to be an integer.
        if (const pb::FieldDescriptor* f = Unset(*push, {"seq", "id", "index"})) SetInteger(*push, f, seq);
        if (const pb::FieldDescriptor* f = Unset(*push, {"text", "content", "message", "msg"});
            f && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING)
            push->GetReflection()->SetString(push.get(), f, "push #" + std::to_string(seq));
        FillTime(*push);
        return Serialize(*push);
    }

private:
    // Expects the full name with its package, such as "net.LoginRequest"; null when there is no
    // such message type.
    const pb::Descriptor* Find(std::string_view name) const { return pool_->FindMessageTypeByName(std::string(name)); }
    std::unique_ptr<pb::Message> New(const pb::Descriptor* d) {
        // The factory keeps the prototype; New makes a separate message that the caller owns.
        return std::unique_ptr<pb::Message>(factory_.GetPrototype(d)->New());
    }

    // The order of these members matters. The pool holds pointers to db_ and collector_, and the
    // factory's messages rely on the pool's descriptors, so destruction in reverse order takes
    // down the users first.
    pb::SimpleDescriptorDatabase db_;
    Collector collector_;
    std::unique_ptr<pb::DescriptorPool> pool_;
    pb::DynamicMessageFactory factory_;
    // Counts the session and token values handed out, across all the clients that share this
    // protocol.
    std::int64_t sessions_ = 0;
};

}  // namespace keel

// C linkage keeps the symbol's name unmangled, so it can be found as kDevProtocolEntry. The caller
// owns the returned object; DevProtocol::FromBytes puts it straight into a unique_ptr.
extern "C" keel::DevProtocol::Impl* KeelDevProtocolBuild(const std::uint8_t* data, std::size_t size) {
    return new keel::ProtobufProtocol({data, size});
}
