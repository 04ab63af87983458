// The operations around clip data files (an upload grant, the download
// address, the upload request), the service's version check, and the
// favourite list and flag operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/request_base.h"

namespace clip {

namespace response {

// An object-store upload grant for one file.
class get_upload_token : public base {
public:
    bool parse(const std::string& text) override;

    std::string accessid;
    std::string callback;
    std::string dir;
    int64_t expire = 0;
    std::string host;
    std::string policy;
    std::string signature;
    std::string key;
    std::string file_name;
};

class check_update : public base {
public:
    bool parse(const std::string& text) override;

    std::string version;
    std::string download_url;
    std::string update_info;
};

// Applies the service's favourite decisions and items to the store.
class favourite_get : public base {
public:
    bool parse(const std::string& text) override;
};

class favourite_set : public base {
public:
    bool parse(const std::string& text) override;

    clipobj clip;
};

// The transfers fill only `status`.
class download : public base {};
class upload : public base {};

}  // namespace response

namespace request {

class get_upload_token : public base {
public:
    void build_body() override {}
    std::string path() override;
    std::string url() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

class download : public base {
public:
    void build_body() override {}
    std::string path() override;
    std::string url() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

// Names the clip whose data file goes to the object store; never sent itself.
class upload : public base {
public:
    void build_body() override {}
    std::string path() override { return {}; }
    std::string url() override { return {}; }
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

class check_update : public base {
public:
    void build_body() override {}
    std::string path() override;
    std::shared_ptr<response::base> make_response() override;
};

class favourite_get : public base {
public:
    favourite_get() { method = HttpMethod::post; }
    void build_body() override;
    std::string path() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

class favourite_set : public base {
public:
    favourite_set() { method = HttpMethod::post; }
    void build_body() override;
    std::string path() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

}  // namespace request
}  // namespace clip
