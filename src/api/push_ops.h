// The operations on single history items: post a clip the service does not
// hold yet, update one it holds, fetch, delete, and clear the whole history;
// and the reading of one history item from a reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/request_base.h"

namespace clip {

namespace response {

// One history item of a reply; a default clip when the value is absent. A
// value that is neither an object nor null throws.
clipobj history_from_json(const nlohmann::json& value);
// The service's item for a member of `doc`, read as history_from_json reads it.
clipobj history_member(const nlohmann::json& doc, const char* name);

// Records the service's id, file state and favourite mark on the local rows.
class push_post : public base {
public:
    bool parse(const std::string& text) override;

    int64_t upload_size = 0;
    int64_t upload_limit = 0;
};

// Code -10: the service lost the item, so the local rows forget their remote marks.
class push_put : public base {
public:
    bool parse(const std::string& text) override;

    clipobj clip;
};

class push_get : public base {
public:
    bool parse(const std::string& text) override;

    clipobj clip;
};

// Code 0: the rows of the clip's hash and their data files go.
class push_delete : public base {
public:
    bool parse(const std::string& text) override;

    clipobj clip;
};

class clear_history : public base {};

}  // namespace response

namespace request {

class push_post : public base {
public:
    push_post();
    void build_body() override;
    std::string path() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

class push_put : public base {
public:
    push_put();
    void build_body() override;
    std::string path() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

class push_get : public base {
public:
    void build_body() override {}
    std::string path() override;
    std::string url() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;

    std::string history_id;
    std::string file_hash;
};

class push_delete : public base {
public:
    push_delete();
    void build_body() override {}
    std::string path() override;
    std::string url() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

class clear_history : public base {
public:
    void build_body() override {}
    std::string path() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

}  // namespace request
}  // namespace clip
