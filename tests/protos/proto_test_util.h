// Helpers for the wire-message tests: hex fixtures, the schema files of the
// source tree, and generated messages looked up by name.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::test {

// "08 00 1A" -> the three bytes; spaces are ignored.
inline std::string fromHex(std::string_view hex) {
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            out += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return out;
}

// Bytes -> "08 00 1A" (upper case, single spaces).
inline std::string toHex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
        out += buf;
    }
    return out;
}

// "protos/<name>.proto" for every schema file under src/protos, sorted.
inline std::vector<std::string> schemaFiles() {
    const char* root = std::getenv("NORVANE_SOURCE_DIR");
    if (!root) throw std::runtime_error("NORVANE_SOURCE_DIR is not set");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / "src" / "protos")) {
        if (entry.path().extension() == ".proto") names.push_back("protos/" + entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline const google::protobuf::FileDescriptor* schemaFile(const std::string& name) {
    return google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
}

// Every message type of every schema file, in file order.
inline std::vector<const google::protobuf::Descriptor*> schemaMessages() {
    std::vector<const google::protobuf::Descriptor*> out;
    for (const auto& name : schemaFiles()) {
        const auto* file = schemaFile(name);
        if (!file) throw std::runtime_error(name + " is not registered");
        for (int i = 0; i < file->message_type_count(); ++i) out.push_back(file->message_type(i));
    }
    return out;
}

// A new instance of the generated class of `type`.
inline std::unique_ptr<google::protobuf::Message> newMessage(const google::protobuf::Descriptor* type) {
    return std::unique_ptr<google::protobuf::Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

inline std::unique_ptr<google::protobuf::Message> newMessage(const std::string& name) {
    const auto* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
    if (!type) throw std::runtime_error("no message " + name);
    return newMessage(type);
}

inline bool isProto3(const google::protobuf::Descriptor* type) {
    return type->file()->syntax() == google::protobuf::FileDescriptor::SYNTAX_PROTO3;
}

}  // namespace norvane::test
