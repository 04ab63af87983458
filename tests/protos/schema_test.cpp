// The schema as the generated descriptors register it: files with their syntax,
// imports and types; every message's fields; every enum's values.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include <map>
#include <string>
#include <vector>

#include "protos/proto_test_util.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using Strings = std::vector<std::string>;
using namespace norvane::test;

// One expected row for a schema file. The registration test compares it with the file's descriptor
// as whole vectors, so the order inside each list matters as much as its contents.
struct FileRow {
    // The path the generated code registers the file under, "protos/" included. schemaFiles()
    // builds the same form from the directory, and imports use it too, so one spelling serves all
    // three comparisons.
    std::string name;
    // Spelled as FileDescriptor::SyntaxName() returns it, "proto2" or "proto3".
    std::string syntax;
    // Direct imports in the order of the import statements. What an imported file imports itself
    // is not listed: rollapi.proto names roll.proto but not roll_enums.proto.
    Strings imports;
    // Top-level messages in declaration order; moving a message within its file changes this list
    // although the wire format stays the same.
    Strings messages;
    Strings enums;
};

const std::vector<FileRow> kFiles = {
    {"protos/captcha_api.proto", "proto2", {"protos/common.proto"}, {"CaptchaRequest", "CaptchaResponse"}, {}},
    {"protos/cipher.proto", "proto3", {}, {"Cipher"}, {}},
    {"protos/code.proto", "proto3", {}, {}, {"Code"}},
    {"protos/common.proto", "proto3", {}, {"CommonParams"}, {"UserRole"}},
    {"protos/config.proto", "proto3", {}, {}, {}},
    {"protos/config_api.proto",
     "proto2",
     {"protos/common.proto"},
     {"ConfigGetHistoryLimitRequest", "ConfigGetHistoryLimitResponse", "ConfigSetHistoryLimitRequest",
      "ConfigSetHistoryLimitResponse"},
     {}},
    {"protos/constants.proto", "proto3", {}, {}, {"Constants", "Channel"}},
    {"protos/device.proto", "proto3", {}, {"Device"}, {}},
    {"protos/list_devices.proto",
     "proto2",
     {"protos/device.proto", "protos/common.proto"},
     {"DevicesListRequest", "DeviceListResponse"},
     {}},
    {"protos/oss.proto", "proto3", {}, {"OssObj"}, {}},
    {"protos/phone_api.proto",
     "proto2",
     {"protos/common.proto"},
     {"SendSMSRequest", "SendSMSResponse", "BindPhoneRequest", "BindPhoneResponse", "PhoneBindStateRequest",
      "PhoneBindStateResponse", "PhoneBindRuleRequest", "PhoneBindRuleResponse"},
     {}},
    {"protos/phone_enums.proto", "proto3", {}, {}, {"PhoneBindRule"}},
    {"protos/roll.proto", "proto3", {"protos/roll_enums.proto"}, {"Roll"}, {}},
    {"protos/roll_enums.proto", "proto3", {}, {}, {"RollType", "RollState"}},
    {"protos/rollapi.proto",
     "proto2",
     {"protos/common.proto", "protos/roll.proto", "protos/oss.proto"},
     {"RollRequest",
      "RollResponse",
      "ShareToRollRequest",
      "ShareToRollResponse",
      "RollLikeRequest",
      "RollLikeResponse",
      "RollTicketsRequest",
      "RollTicketsResponse",
      "RollReportRequest",
      "RollReportResponse",
      "RollModerationRequest",
      "RollModerationResponse",
      "RollModerationResultRequest",
      "RollModerationResultResponse",
      "RollNewsRequest",
      "RollNewsResponse",
      "RollMyShareRequest",
      "RollMyShareResponse",
      "RollDeleteRequest",
      "RollDeleteResponse",
      "ADRewardVerifyRequest",
      "ADRewardVerifyResponse"},
     {}},
    {"protos/sync.proto", "proto3", {}, {"ClipSyncObj", "SyncHashObj"}, {}},
    {"protos/sync_api.proto",
     "proto2",
     {"protos/common.proto", "protos/sync.proto", "protos/cipher.proto"},
     {"SyncPullHashListRequest", "SyncPullHashListResponse", "SyncPullRequest", "SyncPullResponse"},
     {}},
    {"protos/traffic_api.proto",
     "proto2",
     {"protos/common.proto"},
     {"TrafficRequest", "TrafficResponse", "TrafficRewardNewRequest", "TrafficRewardNewResponse"},
     {}},
    {"protos/user.proto", "proto3", {}, {"User"}, {}},
    {"protos/userapi.proto",
     "proto2",
     {"protos/common.proto", "protos/user.proto"},
     {"UserInfoRequest", "UserInfoResponse", "RequestAccountDeletionRequest", "RequestAccountDeletionResponse",
      "ConfirmAccountDeletionRequest", "ConfirmAccountDeletionResponse", "RequestResetPasswordRequest",
      "RequestResetPasswordResponse", "ConfirmResetPasswordRequest", "ConfirmResetPasswordResponse"},
     {}},
};

// One field as "number name label type[ default=value]"; proto3 singular fields
// have the label "singular", message and enum fields their type's name.
std::string describe(const FieldDescriptor* f) {
    // The order of the questions matters. Repeated is asked first, since a repeated proto3 field
    // would otherwise come out as "singular". Required can be true only in proto2, so what reaches
    // the last question is a plain field, and the syntax of the file that declares it picks the
    // word.
    std::string label = f->is_repeated()                 ? "repeated"
                        : f->is_required()               ? "required"
                        : isProto3(f->containing_type()) ? "singular"
                                                         : "optional";
    // message_type() and enum_type() are null unless the field is of that kind, so a scalar falls
    // through to type_name(). That gives the schema's own keyword, which keeps int64 and sint64
    // apart although both are the same C++ type.
    std::string type = f->message_type() ? f->message_type()->full_name()
                       : f->enum_type()  ? f->enum_type()->full_name()
                                         : f->type_name();
    // For the field `state` of Roll this gives "8 state singular RollState".
    std::string out = std::to_string(f->number()) + " " + f->name() + " " + label + " " + type;
    // True only for a default written in the schema. The implicit zero or empty string is not
    // reported, so a proto3 field ends here, as does a proto2 field without a default clause.
    if (!f->has_default_value()) return out;
    // Each default_value_ getter may be called only for its own C++ type; protobuf treats a
    // mismatch as a fatal usage error. The switch therefore goes by cpp_type() and not by the
    // schema type.
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: return out + " default=" + f->default_value_string();
        case FieldDescriptor::CPPTYPE_INT32: return out + " default=" + std::to_string(f->default_value_int32());
        case FieldDescriptor::CPPTYPE_INT64: return out + " default=" + std::to_string(f->default_value_int64());
        // Written as a word because std::to_string would turn the bool into 0 or 1; the table has
        // "default=false" for `refresh` of CaptchaRequest.
        case FieldDescriptor::CPPTYPE_BOOL: return out + " default=" + (f->default_value_bool() ? "true" : "false");
        // Other types, enums and floating point among them, show that a default exists but not
        // which one. A field of such a type that gains a default needs its own case here before
        // the table can hold the value.
        default: return out + " default=?";
    }
}

// Rows of a request message: the two fields the requests share, then the message's own. The path
// is the declared default of `method`, so a changed path in the schema shows up as a different row
// 2. For example, request("roll/tickets") gives exactly two rows, the second being "2 method
// optional string default=roll/tickets".
Strings request(const std::string& path, Strings more = {}) {
    Strings rows = {"1 common required CommonParams", "2 method optional string default=" + path};
    // Appended as given, neither sorted nor renumbered, so the caller writes the number in each
    // row. Gaps are fine: BindPhoneRequest goes from 2 straight to 4.
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// Rows of a response message: `code` and `msg`, then the message's own from number 3 on. A
// response without this pair must be written out in full, as DeviceListResponse is, whose number 2
// is `devices`.
Strings reply(Strings more = {}) {
    Strings rows = {"1 code required int32", "2 msg optional string"};
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// Expected fields by the message's full name, which is the bare name because the schema files
// declare no package. Rows follow the declaration order, and each must match the text of
// describe() to the letter. The map's own order has no meaning, so entries are grouped by schema
// file for the reader. A key entered twice would keep only one of its entries.
const std::map<std::string, Strings> kMessages = {
    // common.proto
    {"CommonParams",
     {"1 user_token singular string", "2 device_token singular string", "3 device_name singular string",
      "4 device_type singular string", "5 version singular string", "6 channel singular int64"}},
    // cipher.proto, sync.proto, sync_api.proto
    {"Cipher",
     {"1 cipher singular string", "2 cipher_hash singular string", "3 cipher_timestamp singular int64",
      "4 key_hash singular string", "5 key_timestamp singular int64", "6 platform singular string",
      "7 version singular string"}},
    {"ClipSyncObj",
     {"1 online_id singular string", "2 content singular string", "3 timestamp singular int64",
      "4 init_timestamp singular int64", "5 type singular string", "6 device_name singular string",
      "7 file_hash singular string", "8 file_ready singular int64", "9 file_size singular int64",
      "10 file_name singular string", "11 favourite singular int64", "12 key_hash singular string"}},
    {"SyncHashObj", {"1 file_hash singular string", "2 timestamp singular int64"}},
    {"SyncPullHashListRequest",
     request("sync/pull/list", {"3 type optional string default=non_fav", "4 limit optional int64"})},
    {"SyncPullHashListResponse",
     reply({"3 hash_list repeated SyncHashObj", "4 cipher optional Cipher", "5 public_key optional string"})},
    {"SyncPullRequest", request("sync/pull", {"3 hash_list repeated string"})},
    {"SyncPullResponse", reply({"3 list repeated ClipSyncObj"})},
    // config_api.proto
    {"ConfigGetHistoryLimitRequest", request("config/history/limit/get", {"3 type optional string default=all"})},
    {"ConfigGetHistoryLimitResponse", reply({"3 limit optional int64", "4 rule_list repeated int32"})},
    {"ConfigSetHistoryLimitRequest",
     request("config/history/limit/set", {"3 type optional string default=all", "4 limit optional int64"})},
    {"ConfigSetHistoryLimitResponse", reply({"3 limit optional int64"})},
    // traffic_api.proto
    {"TrafficRequest", request("traffic/statistic", {"3 type optional string default=today"})},
    {"TrafficResponse",
     reply({"3 upload_size optional int64", "4 upload_limit optional int64", "5 download_size optional int64",
            "6 download_limit optional int64", "10 show_new_reward optional bool", "11 new_reward_desc optional string",
            "12 storage_limit optional int64", "13 storage_used optional int64", "14 storage_fav_used optional int64",
            "15 storage_non_fav_used optional int64", "16 history_limit optional int64",
            "17 history_used optional int64", "18 history_used_fav optional int64",
            "19 history_used_non_fav optional int64"})},
    {"TrafficRewardNewRequest", request("traffic/reward/new")},
    {"TrafficRewardNewResponse", reply()},
    // user.proto, userapi.proto
    {"User",
     {"1 uid singular string", "2 name singular string", "3 pwd_hash singular string", "4 register_date singular int64",
      "5 type singular int32", "6 email singular string", "7 config singular string", "8 role singular int32"}},
    {"UserInfoRequest", request("user/info", {"3 type optional string default=role"})},
    {"UserInfoResponse", reply({"3 user optional User"})},
    {"RequestAccountDeletionRequest", request("user/deletion/request", {"3 pwd_hash optional string"})},
    {"RequestAccountDeletionResponse", reply({"3 expire optional int64"})},
    {"ConfirmAccountDeletionRequest", request("user/deletion/confirm", {"3 verif_code optional string"})},
    {"ConfirmAccountDeletionResponse", reply()},
    {"RequestResetPasswordRequest", request("user/resetPwd/request", {"3 email required string"})},
    {"RequestResetPasswordResponse", reply({"3 expire optional int64"})},
    {"ConfirmResetPasswordRequest",
     request("user/resetPwd/confirm",
             {"3 verif_code required string", "4 pwd_hash required string", "5 kick_all required bool"})},
    {"ConfirmResetPasswordResponse", reply()},
    // captcha_api.proto, phone_api.proto
    {"CaptchaRequest",
     request("captcha/v1", {"3 type optional string default=bind_phone", "4 refresh optional bool default=false"})},
    {"CaptchaResponse", reply({"3 captcha required string"})},
    {"SendSMSRequest", request("phone/sendsms", {"3 type optional string default=bind_phone", "4 phone required string",
                                                 "5 captcha optional string"})},
    {"SendSMSResponse", reply({"3 ttl optional int32"})},
    {"BindPhoneRequest", request("phone/bind", {"4 phone required string", "5 code optional string"})},
    {"BindPhoneResponse", reply()},
    {"PhoneBindStateRequest", request("phone/bind/state")},
    {"PhoneBindStateResponse", reply({"3 last_number optional string"})},
    {"PhoneBindRuleRequest", request("phone/bind/rules")},
    {"PhoneBindRuleResponse", reply({"3 rule required int32", "4 show_bind_in_setting required bool"})},
    // device.proto, list_devices.proto, oss.proto
    {"Device",
     {"1 token singular string", "2 type singular string", "3 name singular string",
      "4 register_date singular string"}},
    {"DevicesListRequest", request("device_list")},
    {"DeviceListResponse", {"1 code required int32", "2 devices repeated Device"}},
    {"OssObj",
     {"1 accessid singular string", "2 host singular string", "3 policy singular string", "4 signature singular string",
      "5 expire singular int64", "6 dir singular string", "7 callback singular string", "8 file_name singular string",
      "9 key singular string"}},
    // roll.proto, rollapi.proto
    {"Roll",
     {"1 id singular string", "2 ts singular int64", "3 content singular string", "4 type singular string",
      "5 user_id singular string", "6 hash singular string", "7 name singular string", "8 state singular RollState",
      "9 liked singular int64", "10 url singular string"}},
    {"RollRequest", request("roll/roll", {"3 type optional string default=image"})},
    {"RollResponse", reply({"3 roll repeated Roll"})},
    {"ShareToRollRequest", request("roll/share", {"3 roll required Roll"})},
    {"ShareToRollResponse", reply({"3 oss optional OssObj"})},
    {"RollLikeRequest", request("roll/like", {"3 rid required string", "4 count required int64"})},
    {"RollLikeResponse", reply({"3 total_tickets optional int64"})},
    {"RollTicketsRequest", request("roll/tickets")},
    {"RollTicketsResponse", reply({"3 total_tickets optional int64", "4 daily_reward optional int32",
                                   "5 shared_value optional int32", "6 fixed_total_tickets optional int64",
                                   "7 daily_left_tickets optional int32", "8 ads_total optional int64"})},
    {"RollReportRequest", request("roll/report", {"3 rid required string"})},
    {"RollReportResponse", reply()},
    {"RollModerationRequest", request("roll/moderation", {"3 type optional string default=image"})},
    {"RollModerationResponse", reply({"3 roll repeated Roll"})},
    {"RollModerationResultRequest", request("roll/result", {"3 rid required string", "4 result required int32"})},
    {"RollModerationResultResponse", reply()},
    {"RollNewsRequest", request("roll/new")},
    {"RollNewsResponse", reply({"3 date optional string", "4 new optional int32"})},
    {"RollMyShareRequest",
     request("roll/myshare", {"3 filter optional string default=all", "4 size optional int32 default=10",
                              "5 last_id optional int64 default=0"})},
    {"RollMyShareResponse", reply({"3 roll repeated Roll", "4 last_id optional int64"})},
    {"RollDeleteRequest", request("roll/delete", {"3 rid required string"})},
    {"RollDeleteResponse", reply()},
    {"ADRewardVerifyRequest",
     request("ad/reward/ticket", {"3 vender optional string default=google", "4 type optional string default=reward",
                                  "5 adid optional string", "6 amount optional int32", "7 ts optional int64"})},
    {"ADRewardVerifyResponse", reply()},
};

using Values = std::vector<std::pair<std::string, int>>;

// Expected values by the enum's full name, in declaration order and not by number: REJECTED, -1,
// stands last in RollState, after PASSED, 8. Names are compared with their exact case, as in
// File_ALREADY_EXIST. Most fields that carry such codes are plain int32 in the messages, so a
// renumbered value would show here and not in kMessages.
const std::map<std::string, Values> kEnums = {
    {"UserRole", {{"NORMAL", 0}, {"REVIEWER", 10}, {"LEADER", 20}, {"MANAGER", 30}, {"ADMIN", 40}, {"ROOT", 66}}},
    {"Code",
     {{"OK", 0},
      {"DEFAULT", -1},
      {"File_ALREADY_EXIST", 500},
      {"PBK_DECRYPT_ERROR", 101010},
      {"CODE_ACCOUNT_NONE", 1900},
      {"CODE_ACCOUNT_PWD_ERROR", 1905},
      {"CODE_ACCOUNT_DELETION_CODE_EXPIRE", 1906},
      {"CODE_ACCOUNT_DELETION_CODE_WRONG", 1907},
      {"CODE_ACCOUNT_RESETPWD_CODE_NOT_EXIST", 1908},
      {"CODE_ACCOUNT_RESETPWD_CODE_EXPIRE", 1909},
      {"CODE_ACCOUNT_RESETPWD_CODE_WRONG", 1910},
      {"CODE_CAPTCHA_NONE", 2000},
      {"CODE_CAPTCHA_EXPIRE", 2001},
      {"CODE_CAPTCHA_WRONG", 2002},
      {"CODE_PHONE_NONE", 3000},
      {"CODE_PHONE_FREQUENT", 3001},
      {"CODE_PHONE_EXCEED", 3002},
      {"CODE_PHONE_CAPTCHA_EXPIRE", 3003},
      {"CODE_PHONE_CAPTCHA_WRONG", 3004},
      {"CODE_PHONE_SMS_CODE_EXPIRE", 3005},
      {"CODE_PHONE_SMS_CODE_WRONG", 3006},
      {"CODE_PHONE_STATE_NOT_BIND", 3007}}},
    {"Constants",
     {{"CONSTANTS_UNUSED", 0},
      {"SEC_MINUTE", 60},
      {"SEC_HOUR", 3600},
      {"SEC_DAY", 86400},
      {"SEC_MONTH", 2592000},
      {"SEC_YEAR", 31536000}}},
    {"Channel",
     {{"CH_NONE", 0},
      {"CH_MASTER", 1},
      {"CH_PURE", 100},
      {"CH_GOOGLE", 10000},
      {"CH_CN", 20000},
      {"CH_CN_VIVO", 20001},
      {"CH_CN_XIAOMI", 20002},
      {"CH_CN_TENCENT", 20003},
      {"CH_CN_WEBSITE", 20005}}},
    {"PhoneBindRule",
     {{"PHONE_BIND_RULE_NONE", 0},
      {"PHONE_BIND_RULE_NO_NEED_BIND", 1},
      {"PHONE_BIND_RULE_ICON_DISPLAY", 2},
      {"PHONE_BIND_RULE_POP_ALERT", 3},
      {"PHONE_BIND_RULE_POP_FORCE", 4}}},
    {"RollType", {{"UNUSED_TYPE", 0}}},
    {"RollState", {{"UNUPLOADED", 0}, {"UNREVIEWED", 4}, {"PASSED", 8}, {"REJECTED", -1}}},
};

// Compares the table with the source directory itself, not with the descriptors. This is what lets
// the next test walk kFiles alone and still cover each schema file.
TEST(ProtoSchema, EverySchemaFileIsInTheTable) {
    Strings table;
    for (const auto& row : kFiles) table.push_back(row.name);
    // Vector equality, so a missing, extra, doubled or misplaced row fails. schemaFiles() throws
    // when NORVANE_SOURCE_DIR is not set, which gtest reports as a failure of this test.
    EXPECT_EQ(schemaFiles(), table);
}

// Looks each row up in the pool of generated descriptors, so it checks what was built into the
// test, where the test before it checks the file names on disk.
TEST(ProtoSchema, FilesRegisterWithTheirSyntaxImportsAndTypes) {
    for (const auto& row : kFiles) {
        SCOPED_TRACE(row.name);
        // Null when no generated code for that path is linked into the test.
        const FileDescriptor* file = schemaFile(row.name);
        // Has to be an ASSERT: the lines below dereference the pointer. It ends the whole test, so
        // later rows are not checked after a file that is not registered.
        ASSERT_NE(file, nullptr) << "not registered in the generated pool";
        EXPECT_EQ(FileDescriptor::SyntaxName(file->syntax()), row.syntax);
        // An empty package is what makes full_name() equal the bare name. The keys of kMessages
        // and kEnums, and type names in rows such as "3 user optional User", depend on it.
        EXPECT_EQ(file->package(), "");
        EXPECT_EQ(file->service_count(), 0);
        // Counts extensions declared at file level; those declared inside a message would be
        // counted by that message's descriptor instead.
        EXPECT_EQ(file->extension_count(), 0);
        Strings imports, messages, enums;
        // dependency() gives the imports in the order written, under the path used in the import
        // statement.
        for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
        for (int i = 0; i < file->message_type_count(); ++i) messages.push_back(file->message_type(i)->name());
        for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
        EXPECT_EQ(imports, row.imports);
        EXPECT_EQ(messages, row.messages);
        EXPECT_EQ(enums, row.enums);
    }
}

// Checks both directions: each message in the schema must have an entry, and the count at the end
// shows that no entry is left without a message.
TEST(ProtoSchema, MessagesHaveExactlyTheirFields) {
    // Counts the messages matched to an entry, for the comparison after the loop.
    size_t seen = 0;
    for (const Descriptor* type : schemaMessages()) {
        SCOPED_TRACE(type->full_name());
        auto expected = kMessages.find(type->full_name());
        // Stops the test before `expected` is dereferenced below, since end() has no second.
        ASSERT_NE(expected, kMessages.end()) << "message missing from the table";
        ++seen;
        Strings fields;
        for (int i = 0; i < type->field_count(); ++i) {
            // field(i) counts by position in the declaration, not by field number: in
            // TrafficResponse index 6 is number 10, as 7 to 9 are not used.
            const FieldDescriptor* f = type->field(i);
            fields.push_back(describe(f));
            // Options left unset serialize to zero bytes, so this catches any option set, such as
            // deprecated or packed. A default value is stored in the descriptor beside the
            // options, not in them, so fields with "default=" pass as well.
            EXPECT_EQ(f->options().ByteSizeLong(), 0u) << f->name() << " declares an option";
        }
        EXPECT_EQ(fields, expected->second);
        // schemaMessages() lists top-level types only, so a nested message would escape the table;
        // this check rules that out. It catches map fields too, because protobuf represents each
        // by a nested entry type.
        EXPECT_EQ(type->nested_type_count(), 0);
        // Likewise for enums: the enum test walks only those declared at file level.
        EXPECT_EQ(type->enum_type_count(), 0);
        // Also catches a proto3 field marked `optional`, which protobuf places in a synthetic
        // oneof. describe() would call such a field "singular", so the difference would not show
        // in its row.
        EXPECT_EQ(type->oneof_decl_count(), 0);
        EXPECT_EQ(type->extension_range_count(), 0);
    }
    // Full names are unique in the pool and each counted message had an entry, so equal counts
    // mean that no entry is stale. If a message were deleted from the schema but kept in the
    // table, seen would be one short.
    EXPECT_EQ(seen, kMessages.size());
}

// A reserved number cannot be given to a new field, as the protobuf compiler refuses it.
// Reservations do not appear among the fields, so the comparison with kMessages cannot notice one
// being added or dropped.
TEST(ProtoSchema, OnlyTheTrafficReportReservesNumbers) {
    for (const Descriptor* type : schemaMessages()) {
        SCOPED_TRACE(type->full_name());
        // Asked of TrafficResponse as well: it reserves numbers, not names.
        EXPECT_EQ(type->reserved_name_count(), 0);
        if (type->full_name() != "TrafficResponse") {
            EXPECT_EQ(type->reserved_range_count(), 0);
            continue;
        }
        // Guards the index 0 below. It also fixes how the reservation is written: 7 to 9 is one
        // range, while listing 7, 8 and 9 separately would make three.
        ASSERT_EQ(type->reserved_range_count(), 1);
        EXPECT_EQ(type->reserved_range(0)->start, 7);
        EXPECT_EQ(type->reserved_range(0)->end, 10);  // exclusive
        // Asks about the numbers themselves, so the inclusive bounds are confirmed without relying
        // on how the range stores its end.
        for (int n = 7; n <= 9; ++n) EXPECT_TRUE(type->IsReservedNumber(n));
    }
}

// Same two-way check as for the messages: an enum without an entry stops the test, and an entry
// without an enum shows in the final count.
TEST(ProtoSchema, EnumsHaveTheirValuesInOrder) {
    size_t seen = 0;
    for (const auto& name : schemaFiles()) {
        const FileDescriptor* file = schemaFile(name);
        // Needed before enum_type_count(); schemaMessages() makes this check for the message
        // tests, but here the files are walked directly.
        ASSERT_NE(file, nullptr) << name;
        for (int i = 0; i < file->enum_type_count(); ++i) {
            const EnumDescriptor* e = file->enum_type(i);
            SCOPED_TRACE(e->full_name());
            auto expected = kEnums.find(e->full_name());
            ASSERT_NE(expected, kEnums.end()) << "enum missing from the table";
            ++seen;
            Values values;
            // value(v) goes by position in the declaration, so reordering the values fails even
            // when the numbers stay the same. With aliases, both names would appear, each with the
            // shared number.
            for (int v = 0; v < e->value_count(); ++v) values.emplace_back(e->value(v)->name(), e->value(v)->number());
            EXPECT_EQ(values, expected->second);
        }
    }
    // Together with the lookup above, this shows that kEnums holds no enum the schema files lack.
    EXPECT_EQ(seen, kEnums.size());
}

}  // namespace
