// The start-up and account operations of the cloud service: the start-up
// "init" call, the fetch of the service's public key, sign-in, registration
// and the request for a password-reset mail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/request_base.h"

namespace clip {

namespace response {

class init : public base {
public:
    bool parse(const std::string& text) override;

    int32_t token_expire = 0;
    std::string homepage;
    std::string developer;
    std::string e2ee;
    std::string datasafe_url;
    std::string public_key;  // Base64 of the service's public key
    std::string feedback;
    std::string help_member;
    std::string help_home_url;
};

// Stores the service's public key when the reply carries one.
class sync_pbk : public base {
public:
    bool parse(const std::string& text) override;
};

// A reply with code 0 but without a token or a user id is a failure: its
// code becomes -100000.
class login : public base {
public:
    bool parse(const std::string& text) override;

    std::string token;
    std::string user_id;  // decimal text
};

class registor : public login {};

class forget_pwd : public base {};

}  // namespace response

namespace request {

class init : public base {
public:
    init();
    void build_body() override {}
    std::string path() override;
    std::string url() override;
    std::shared_ptr<response::base> make_response() override;

    std::string device_name;
};

class sync_pbk : public base {
public:
    sync_pbk() = default;
    // The empty document, "null".
    void build_body() override;
    std::string path() override;
    std::shared_ptr<response::base> make_response() override;
};

// The password travels only as its MD5 digest sealed to the service's key.
class login : public base {
public:
    login();
    // Overwrites the password.
    ~login() override;
    void build_body() override;
    std::string path() override;
    std::string url() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;

    std::string username;
    std::string password;
    std::string device_name;
};

class registor : public login {
public:
    std::string path() override;
    std::shared_ptr<response::base> make_response() override;
};

class forget_pwd : public base {
public:
    forget_pwd() = default;
    std::string path() override;
    std::string url() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
    void set_user_email(const std::string& email) { user_email = email; }

    std::string user_email;
};

// Base64 of the password's MD5 digest sealed to the stored service key; ""
// without a stored key or when sealing fails.
std::string sealedPasswordHash(const std::string& password);

}  // namespace request
}  // namespace clip
