// The data-key operations: fetch the account's PIN-wrapped key record, upload
// the first one, replace it after a PIN change, and replace it after a
// rebuild of the data safe with the account password as proof.
#pragma once

#include <memory>
#include <string>

#include "api/request_base.h"
#include "keys/e2ee_key_record.h"

namespace clip {

namespace response {

class zero_get : public base {
public:
    bool parse(const std::string& text) override;

    E2EEKeyRecord cipher;
};

class zero_push : public base {};
class zero_modify : public base {};
class zero_revert : public base {};

}  // namespace response

namespace request {

class zero_get : public base {
public:
    void build_body() override {}
    std::string path() override;
    std::shared_ptr<response::base> make_response() override;
};

class zero_push : public base {
public:
    zero_push();
    void build_body() override;
    std::string path() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
    void set_key_dict(const E2EEKeyRecord& record) { key_dict = record; }

    E2EEKeyRecord key_dict;
};

// Building the body wraps the current data key under the new PIN; the new
// key stays pending until the caller commits it.
class zero_modify : public base {
public:
    zero_modify();
    // The PINs are wiped.
    ~zero_modify() override;
    void build_body() override;
    std::string path() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
    void set_pwd(const std::string& pin) { pwd = pin; }
    void set_last_pwd(const std::string& pin) { last_pwd = pin; }

    std::string pwd;
    std::string last_pwd;
};

class zero_revert : public base {
public:
    zero_revert();
    // The password is wiped.
    ~zero_revert() override;
    void build_body() override;
    std::string path() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
    void set_key_dict(const E2EEKeyRecord& record) { key_dict = record; }
    void set_pwd(const std::string& password) { pwd = password; }

    E2EEKeyRecord key_dict;
    std::string pwd;
};

}  // namespace request
}  // namespace clip
