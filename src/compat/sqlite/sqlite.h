// A small binding layer over SQLite/SQLCipher in the shape of sqlite_modern_cpp:
//   sqlite::database db(u"path");           // plain open (text stored as UTF-16)
//   sqlite::sqlcipher_database c(path, {.key = k});  // keyed open
//   db << "insert into t values (?, ?);" << 1 << "text";   // runs at the end of the statement
//   db << "select count(*) from t;" >> n;    // exactly one row
//   db << "select a, b from t;" >> [&](int64_t a, std::string b) { ... };
// Texts: an empty std::string binds NULL, a non-empty one binds up to its first NUL;
// a NULL text column reads as "", an integer NULL as 0. A connection opened here
// keeps its recently used statements prepared and hands them out again for the
// same text, reset and unbound. Errors are sqlite::sqlite_exception (a std::exception).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sqlite {

class sqlite_exception : public std::runtime_error {
public:
    sqlite_exception(const std::string& msg, std::string sql, int code = SQLITE_ERROR)
        : std::runtime_error(msg), code_(code), sql_(std::move(sql)) {}
    int get_code() const { return code_ & 0xFF; }
    int get_extended_code() const { return code_; }
    const std::string& get_sql() const { return sql_; }

private:
    int code_;
    std::string sql_;
};

namespace errors {
#define NORVANE_SQLITE_ERROR(name)                \
    class name : public sqlite_exception {        \
    public:                                       \
        using sqlite_exception::sqlite_exception; \
    };
NORVANE_SQLITE_ERROR(error)
NORVANE_SQLITE_ERROR(internal)
NORVANE_SQLITE_ERROR(perm)
NORVANE_SQLITE_ERROR(abort)
NORVANE_SQLITE_ERROR(busy)
NORVANE_SQLITE_ERROR(locked)
NORVANE_SQLITE_ERROR(nomem)
NORVANE_SQLITE_ERROR(readonly)
NORVANE_SQLITE_ERROR(interrupt)
NORVANE_SQLITE_ERROR(ioerr)
NORVANE_SQLITE_ERROR(corrupt)
NORVANE_SQLITE_ERROR(notfound)
NORVANE_SQLITE_ERROR(full)
NORVANE_SQLITE_ERROR(cantopen)
NORVANE_SQLITE_ERROR(protocol)
NORVANE_SQLITE_ERROR(empty)
NORVANE_SQLITE_ERROR(schema)
NORVANE_SQLITE_ERROR(toobig)
NORVANE_SQLITE_ERROR(constraint)
NORVANE_SQLITE_ERROR(mismatch)
NORVANE_SQLITE_ERROR(misuse)
NORVANE_SQLITE_ERROR(nolfs)
NORVANE_SQLITE_ERROR(auth)
NORVANE_SQLITE_ERROR(format)
NORVANE_SQLITE_ERROR(range)
NORVANE_SQLITE_ERROR(notadb)
// Raised by the binding layer itself.
NORVANE_SQLITE_ERROR(no_rows)
NORVANE_SQLITE_ERROR(more_rows)
NORVANE_SQLITE_ERROR(more_statements)
NORVANE_SQLITE_ERROR(invalid_utf16)
#undef NORVANE_SQLITE_ERROR

// Throws the class that matches the result code.
[[noreturn]] void throw_sqlite_error(int code, const std::string& sql, const std::string& msg = {});
}  // namespace errors
namespace exceptions = errors;

enum class OpenFlags : int {
    READONLY = SQLITE_OPEN_READONLY,
    READWRITE = SQLITE_OPEN_READWRITE,
    CREATE = SQLITE_OPEN_CREATE,
    NOMUTEX = SQLITE_OPEN_NOMUTEX,
    FULLMUTEX = SQLITE_OPEN_FULLMUTEX,
    URI = SQLITE_OPEN_URI,
};
inline OpenFlags operator|(OpenFlags a, OpenFlags b) {
    return static_cast<OpenFlags>(static_cast<int>(a) | static_cast<int>(b));
}

enum class Encoding { ANY, UTF8, UTF16 };

struct sqlite_config {
    OpenFlags flags = OpenFlags::READWRITE | OpenFlags::CREATE;
    const char* zVfs = nullptr;
    Encoding encoding = Encoding::ANY;
};

struct sqlcipher_config : sqlite_config {
    std::string key;
};

class database;

// The prepared statements a connection keeps for reuse, keyed by their text;
// the least recently returned go first. Safe to use from several threads.
class statement_cache {
public:
    static constexpr size_t kCapacity = 64;

    statement_cache() = default;
    statement_cache(const statement_cache&) = delete;
    statement_cache& operator=(const statement_cache&) = delete;
    ~statement_cache();

    // An idle statement of that text, or nullptr.
    sqlite3_stmt* take(const std::string& sql);
    // Resets and unbinds the statement and keeps it (finalizes the oldest when full).
    void give_back(const std::string& sql, sqlite3_stmt* stmt);
    // Finalizes every idle statement.
    void clear();
    size_t size() const;

private:
    struct entry {
        std::string sql;
        sqlite3_stmt* stmt;
    };
    mutable std::mutex mutex_;
    std::list<entry> idle_;  // oldest first
    std::unordered_multimap<std::string, std::list<entry>::iterator> by_sql_;
};

// A NULL-able value.
template <typename T>
using nullable = std::optional<T>;

namespace detail {

template <typename T>
struct function_traits : function_traits<decltype(&std::decay_t<T>::operator())> {};
template <typename R, typename C, typename... A>
struct function_traits<R (C::*)(A...) const> {
    using args = std::tuple<std::decay_t<A>...>;
    static constexpr size_t arity = sizeof...(A);
};
template <typename R, typename C, typename... A>
struct function_traits<R (C::*)(A...)> : function_traits<R (C::*)(A...) const> {};
template <typename R, typename... A>
struct function_traits<R (*)(A...)> {
    using args = std::tuple<std::decay_t<A>...>;
    static constexpr size_t arity = sizeof...(A);
};

template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T, typename = void>
struct is_callable : std::false_type {};
template <typename T>
struct is_callable<T, std::void_t<decltype(&std::decay_t<T>::operator())>> : std::true_type {};
template <typename R, typename... A>
struct is_callable<R (*)(A...)> : std::true_type {};

// Column reading.
std::string column_text(sqlite3_stmt* stmt, int col);
std::u16string column_text16(sqlite3_stmt* stmt, int col);

template <typename T>
T get_col(sqlite3_stmt* stmt, int col) {
    if constexpr (is_optional<T>::value) {
        if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::nullopt;
        return get_col<typename T::value_type>(stmt, col);
    } else if constexpr (std::is_same_v<T, bool>) {
        return sqlite3_column_int64(stmt, col) != 0;
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(sqlite3_column_int64(stmt, col));
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(sqlite3_column_double(stmt, col));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return column_text(stmt, col);
    } else if constexpr (std::is_same_v<T, std::u16string>) {
        return column_text16(stmt, col);
    } else if constexpr (is_vector<T>::value) {
        using E = typename T::value_type;
        static_assert(std::is_trivially_copyable_v<E>, "blob element type");
        const void* data = sqlite3_column_blob(stmt, col);
        int bytes = sqlite3_column_bytes(stmt, col);
        T out(static_cast<size_t>(bytes) / sizeof(E));
        if (data && bytes > 0) std::memcpy(out.data(), data, out.size() * sizeof(E));
        return out;
    } else {
        static_assert(sizeof(T) == 0, "unsupported column type");
    }
}

}  // namespace detail

// One statement in the making; runs when it is read with >> or, if never read,
// at the end of the expression that made it.
class database_binder {
public:
    // With a cache, the statement is taken from it when one is idle and given
    // back to it when the binder ends.
    database_binder(std::shared_ptr<sqlite3> db, const std::string& sql, statement_cache* cache = nullptr);
    database_binder(database_binder&& other) noexcept;
    database_binder& operator=(database_binder&&) = delete;
    database_binder(const database_binder&) = delete;
    ~database_binder() noexcept(false);

    // Runs the statement to its end, ignoring result rows.
    void execute();
    bool used() const { return used_; }
    const std::string& sql() const { return sql_; }
    sqlite3_stmt* statement() const { return stmt_; }

    database_binder& operator<<(std::nullptr_t);
    database_binder& operator<<(bool v);
    database_binder& operator<<(int v);
    database_binder& operator<<(unsigned v);
    database_binder& operator<<(long v);
    database_binder& operator<<(unsigned long v);
    database_binder& operator<<(long long v);
    database_binder& operator<<(unsigned long long v);
    database_binder& operator<<(double v);
    database_binder& operator<<(const std::string& v);
    database_binder& operator<<(const char* v);
    database_binder& operator<<(const std::u16string& v);
    template <typename E, typename A>
    database_binder& operator<<(const std::vector<E, A>& blob) {
        static_assert(std::is_trivially_copyable_v<E>, "blob element type");
        bind_blob(blob.data(), blob.size() * sizeof(E));
        return *this;
    }
    template <typename T>
    database_binder& operator<<(const std::optional<T>& v) {
        if (v) return *this << *v;
        return *this << nullptr;
    }

    // Exactly one row: its first column is assigned to `value`.
    template <typename T>
    std::enable_if_t<!detail::is_callable<T>::value> operator>>(T& value) {
        extract_single([&](sqlite3_stmt* s) { value = detail::get_col<T>(s, 0); });
    }

    // Every row is passed to the callback, converted by its parameter types.
    template <typename F>
    std::enable_if_t<detail::is_callable<std::decay_t<F>>::value> operator>>(F&& callback) {
        using traits = detail::function_traits<std::decay_t<F>>;
        extract_rows([&](sqlite3_stmt* s) {
            call_with_row<typename traits::args>(callback, s, std::make_index_sequence<traits::arity>{});
        });
    }

private:
    template <typename Tuple, typename F, size_t... I>
    static void call_with_row(F& f, sqlite3_stmt* s, std::index_sequence<I...>) {
        f(detail::get_col<std::tuple_element_t<I, Tuple>>(s, static_cast<int>(I))...);
    }

    void bind_blob(const void* data, size_t bytes);
    void bind_result(int rc);
    void extract_single(const std::function<void(sqlite3_stmt*)>& assign);
    void extract_rows(const std::function<void(sqlite3_stmt*)>& row);
    [[noreturn]] void fail(int rc);
    void release() noexcept;

    std::shared_ptr<sqlite3> db_;
    sqlite3_stmt* stmt_ = nullptr;
    statement_cache* cache_ = nullptr;  // lives as long as db_
    std::string sql_;
    int index_ = 0;
    bool used_ = false;
    bool reusable_ = false;  // a single statement, fit to be kept
};

// A shared owner of one SQLite connection.
class database {
public:
    // Plain open of a UTF-16 path: a new file stores its text as UTF-16.
    explicit database(const std::u16string& path, const sqlite_config& config = {});
    explicit database(const std::string& path, const sqlite_config& config = {});
    explicit database(std::shared_ptr<sqlite3> db) : db_(std::move(db)) {}
    database(const database&) = default;
    database& operator=(const database&) = default;

    database_binder operator<<(const std::string& sql) { return database_binder(db_, sql, cache_); }
    database_binder operator<<(const char* sql) { return database_binder(db_, sql, cache_); }

    std::shared_ptr<sqlite3> connection() const { return db_; }
    // The statements kept for reuse; nullptr for a handle made elsewhere.
    statement_cache* statements() const { return cache_; }
    int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
    int rows_modified() const { return sqlite3_changes(db_.get()); }

protected:
    database() = default;
    void open(const std::string& utf8_path, const sqlite_config& config);
    std::shared_ptr<sqlite3> db_;
    statement_cache* cache_ = nullptr;  // owned together with the handle
};

// A keyed (SQLCipher) open; the text encoding stays UTF-8.
class sqlcipher_database : public database {
public:
    sqlcipher_database(const std::string& utf8_path, const sqlcipher_config& config);
    sqlcipher_database(const std::u16string& path, const sqlcipher_config& config);
    void rekey(const std::string& key);
};

std::string utf16_to_utf8(const std::u16string& s);

// The key a keyed connection derived from its passphrase for its main
// database, in SQLCipher's raw form "x'<64 hex key><32 hex salt>'": another
// connection keyed with it opens the same file without deriving again. Empty
// for a plain connection or one that has not read its file yet. The caller
// wipes the text when done with it.
std::string derived_key(sqlite3* handle);

}  // namespace sqlite
