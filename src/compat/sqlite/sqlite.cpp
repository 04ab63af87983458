/*
 * Opens SQLite and SQLCipher databases and runs statements on them, turning SQLite result codes
 * into typed exceptions. A binder takes an idle prepared statement from the connection's cache or
 * prepares a new one, binds values in the order they are streamed in, and runs it through an
 * extract call, execute() or, failing those, its destructor. Releasing the binder resets the
 * statement and puts it back in the cache. Connection and cache share one owner, so a binder
 * holding the database pointer keeps both alive.
 */
#include "compat/sqlite/sqlite.h"

#include <unicode/ustring.h>
#include <cctype>
#include <climits>

namespace sqlite {

namespace errors {
// The low byte of an extended code is its primary code, so 2067 (SQLITE_CONSTRAINT_UNIQUE) & 0xFF
// = 19 throws constraint. The exception still carries the full code. An empty msg falls back to
// SQLite's generic text.
void throw_sqlite_error(int code, const std::string& sql, const std::string& msg) {
    const std::string text = msg.empty() ? std::string(sqlite3_errstr(code)) : msg;
    switch (code & 0xFF) {
        case SQLITE_INTERNAL: throw internal(text, sql, code);
        case SQLITE_PERM: throw perm(text, sql, code);
        case SQLITE_ABORT: throw abort(text, sql, code);
        case SQLITE_BUSY: throw busy(text, sql, code);
        case SQLITE_LOCKED: throw locked(text, sql, code);
        case SQLITE_NOMEM: throw nomem(text, sql, code);
        case SQLITE_READONLY: throw readonly(text, sql, code);
        case SQLITE_INTERRUPT: throw interrupt(text, sql, code);
        case SQLITE_IOERR: throw ioerr(text, sql, code);
        case SQLITE_CORRUPT: throw corrupt(text, sql, code);
        case SQLITE_NOTFOUND: throw notfound(text, sql, code);
        case SQLITE_FULL: throw full(text, sql, code);
        case SQLITE_CANTOPEN: throw cantopen(text, sql, code);
        case SQLITE_PROTOCOL: throw protocol(text, sql, code);
        case SQLITE_EMPTY: throw empty(text, sql, code);
        case SQLITE_SCHEMA: throw schema(text, sql, code);
        case SQLITE_TOOBIG: throw toobig(text, sql, code);
        case SQLITE_CONSTRAINT: throw constraint(text, sql, code);
        case SQLITE_MISMATCH: throw mismatch(text, sql, code);
        case SQLITE_MISUSE: throw misuse(text, sql, code);
        case SQLITE_NOLFS: throw nolfs(text, sql, code);
        case SQLITE_AUTH: throw auth(text, sql, code);
        case SQLITE_FORMAT: throw format(text, sql, code);
        case SQLITE_RANGE: throw range(text, sql, code);
        case SQLITE_NOTADB: throw notadb(text, sql, code);
        default: throw error(text, sql, code);
    }
}
}  // namespace errors

namespace detail {
// NULL and empty text both come back as an empty string.
std::string column_text(sqlite3_stmt* stmt, int col) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text));  // ends at the first NUL
}

std::u16string column_text16(sqlite3_stmt* stmt, int col) {
    const void* text = sqlite3_column_text16(stmt, col);
    if (!text) return {};
    return std::u16string(static_cast<const char16_t*>(text));
}
}  // namespace detail

std::string utf16_to_utf8(const std::u16string& s) {
    // A UTF-16 unit never takes more than three UTF-8 bytes.
    if (s.size() > static_cast<size_t>(INT32_MAX / 3))
        throw errors::toobig("string or blob too big", "", SQLITE_TOOBIG);
    // Sized for the worst case and trimmed afterwards: two units holding a 2-byte and a 3-byte
    // character get 6 bytes and end at 5. A surrogate pair needs only 4 of its 6.
    std::string out(s.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                &status);
    // An unpaired surrogate fails here. Output that fills the buffer exactly only raises ICU's
    // not-terminated warning, which U_FAILURE ignores.
    if (U_FAILURE(status)) throw errors::invalid_utf16("invalid UTF-16 in path", "", SQLITE_MISUSE);
    out.resize(static_cast<size_t>(length));
    return out;
}

// ---- statements --------------------------------------------------------------

statement_cache::~statement_cache() { clear(); }

// A taken statement leaves both containers, so two binders never step the same one. Null means the
// caller must prepare its own.
sqlite3_stmt* statement_cache::take(const std::string& sql) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = by_sql_.find(sql);
    if (found == by_sql_.end()) return nullptr;
    sqlite3_stmt* stmt = found->second->stmt;
    idle_.erase(found->second);
    by_sql_.erase(found);
    return stmt;
}

// Reset and unbinding come before the lock, while the caller is still the statement's sole owner;
// the next user must not inherit old values or a half-read cursor.
void statement_cache::give_back(const std::string& sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    sqlite3_stmt* evicted = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        by_sql_.emplace(sql, idle_.insert(idle_.end(), entry{sql, stmt}));
        if (idle_.size() > kCapacity) {
            const entry& oldest = idle_.front();
            // The same SQL can be idle several times, so the entry to drop is the one whose
            // iterator points at the list's front, not just any match. The index entry goes first,
            // while that iterator is still valid.
            auto range = by_sql_.equal_range(oldest.sql);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == idle_.begin()) {
                    by_sql_.erase(it);
                    break;
                }
            }
            evicted = oldest.stmt;
            idle_.pop_front();
        }
    }
    // Finalized outside the lock, so other threads don't wait for it.
    if (evicted) sqlite3_finalize(evicted);
}

void statement_cache::clear() {
    std::list<entry> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle.swap(idle_);
        by_sql_.clear();
    }
    for (const entry& e : idle) sqlite3_finalize(e.stmt);
}

size_t statement_cache::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

database_binder::database_binder(std::shared_ptr<sqlite3> db, const std::string& sql, statement_cache* cache)
    : db_(std::move(db)), cache_(cache), sql_(sql) {
    // A hit skips the tail check below, because only statements that passed it become reusable.
    if (cache_ && (stmt_ = cache_->take(sql_))) {
        reusable_ = true;
        return;
    }
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) fail(rc);
    // Whitespace and semicolons may follow the first statement: "SELECT 1; ;" passes, while
    // "SELECT 1; SELECT 2" is rejected, and so is a trailing comment.
    if (tail) {
        for (const char* p = tail; *p; ++p) {
            if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
                // A constructor that throws never gets its destructor run, so the statement is
                // released by hand.
                release();
                throw errors::more_statements("Multiple semicolon separated statements are unsupported", sql,
                                              SQLITE_MISUSE);
            }
        }
    }
    // SQL that is empty or only a comment prepares successfully but yields no statement.
    reusable_ = stmt_ != nullptr;
}

database_binder::database_binder(database_binder&& other) noexcept
    : db_(std::move(other.db_)),
      stmt_(other.stmt_),
      cache_(other.cache_),
      sql_(std::move(other.sql_)),
      index_(other.index_),
      used_(other.used_),
      reusable_(other.reusable_) {
    // The source is left with nothing to run or release, so its destructor does nothing.
    other.stmt_ = nullptr;
    other.used_ = true;
}

database_binder::~database_binder() noexcept(false) {
    // Runs a statement that nobody has executed or extracted from. During unwinding it is skipped,
    // since a second exception leaving a destructor would end the process.
    if (!used_ && stmt_ && std::uncaught_exceptions() == 0) {
        try {
            execute();
        } catch (...) {
            release();
            throw;
        }
    }
    release();
}

// Gives the statement back to the cache, or finalizes it.
void database_binder::release() noexcept {
    if (!stmt_) return;
    if (cache_ && reusable_)
        cache_->give_back(sql_, stmt_);
    else
        sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void database_binder::fail(int rc) {
    // Keeps the destructor from running a statement whose binding or step failed, if the caller
    // catches the exception while the binder lives on.
    used_ = true;
    const char* msg = db_ ? sqlite3_errmsg(db_.get()) : nullptr;
    errors::throw_sqlite_error(rc, sql_, msg ? msg : "");
}

// Steps to the end and discards any rows. The statement counts as used before the first step, so a
// failure can't lead to a second run.
void database_binder::execute() {
    used_ = true;
    if (!stmt_) return;
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc);
}

void database_binder::bind_result(int rc) {
    if (rc != SQLITE_OK) fail(rc);
}

database_binder& database_binder::operator<<(std::nullptr_t) {
    // The index advances before the call because SQLite numbers parameters from 1.
    bind_result(sqlite3_bind_null(stmt_, ++index_));
    return *this;
}
database_binder& database_binder::operator<<(bool v) { return *this << static_cast<long long>(v ? 1 : 0); }
database_binder& database_binder::operator<<(int v) { return *this << static_cast<long long>(v); }
database_binder& database_binder::operator<<(unsigned v) { return *this << static_cast<long long>(v); }
database_binder& database_binder::operator<<(long v) { return *this << static_cast<long long>(v); }
database_binder& database_binder::operator<<(unsigned long v) { return *this << static_cast<long long>(v); }
// Stored as a signed 64-bit integer, so values above LLONG_MAX turn negative: 2^64-1 is kept as
// -1.
database_binder& database_binder::operator<<(unsigned long long v) { return *this << static_cast<long long>(v); }
database_binder& database_binder::operator<<(long long v) {
    bind_result(sqlite3_bind_int64(stmt_, ++index_, v));
    return *this;
}
database_binder& database_binder::operator<<(double v) {
    bind_result(sqlite3_bind_double(stmt_, ++index_, v));
    return *this;
}
database_binder& database_binder::operator<<(const std::string& v) { return *this << v.c_str(); }
database_binder& database_binder::operator<<(const char* v) {
    if (!v || !*v) return *this << nullptr;  // empty text binds NULL
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
    // statement runs.
    bind_result(sqlite3_bind_text(stmt_, ++index_, v, -1, SQLITE_TRANSIENT));
    return *this;
}
database_binder& database_binder::operator<<(const std::u16string& v) {
    if (v.empty()) return *this << nullptr;
    bind_result(sqlite3_bind_text16(stmt_, ++index_, v.c_str(), -1, SQLITE_TRANSIENT));
    return *this;
}

void database_binder::bind_blob(const void* data, size_t bytes) {
    // A null pointer would bind NULL, so "" stands in to bind a zero-length blob. Null data must
    // therefore come with bytes == 0.
    bind_result(sqlite3_bind_blob(stmt_, ++index_, data ? data : "", static_cast<int>(bytes), SQLITE_TRANSIENT));
}

// Demands exactly one row. The second step proves there are no more, but assign has run by then,
// so its target is already changed when more_rows is thrown. assign must copy what it reads, as
// that step invalidates column pointers.
void database_binder::extract_single(const std::function<void(sqlite3_stmt*)>& assign) {
    used_ = true;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) throw errors::no_rows("no rows to extract: exactly 1 row expected", sql_, SQLITE_DONE);
    if (rc != SQLITE_ROW) fail(rc);
    assign(stmt_);
    rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) throw errors::more_rows("not all rows extracted", sql_, SQLITE_ROW);
    if (rc != SQLITE_DONE) fail(rc);
}

// No rows is not an error here; the callback is simply never called. Column pointers are good only
// until it returns.
void database_binder::extract_rows(const std::function<void(sqlite3_stmt*)>& row) {
    used_ = true;
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) row(stmt_);
    if (rc != SQLITE_DONE) fail(rc);
}

// ---- connections -------------------------------------------------------------

namespace {
// A connection and the statements it keeps: the statements are finalized
// before the connection closes.
struct owned_connection {
    sqlite3* handle = nullptr;
    statement_cache cache;
    ~owned_connection() {
        // Members are destroyed after this body, so without the explicit clear the statements
        // would outlive the close call.
        cache.clear();
        sqlite3_close_v2(handle);
    }
};
}  // namespace

void database::open(const std::string& utf8_path, const sqlite_config& config) {
    auto owner = std::make_shared<owned_connection>();
    int rc = sqlite3_open_v2(utf8_path.c_str(), &owner->handle, static_cast<int>(config.flags), config.zVfs);
    sqlite3* raw = owner->handle;
    // Points at the handle but shares ownership of the whole owned_connection, which keeps the raw
    // cache_ pointer valid for as long as a copy of db_ exists.
    db_ = std::shared_ptr<sqlite3>(owner, raw);
    cache_ = &owner->cache;
    if (rc != SQLITE_OK) {
        // The message is copied before the reset, which closes the handle that owns it. The handle
        // is null if SQLite could not allocate one.
        std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        db_.reset();
        cache_ = nullptr;
        errors::throw_sqlite_error(rc, "", msg);
    }
    sqlite3_extended_result_codes(raw, 1);
}

database::database(const std::u16string& path, const sqlite_config& config) {
    open(utf16_to_utf8(path), config);
    // Anything but UTF8 selects UTF-16 here, whereas the std::string constructor does so only for
    // UTF16.
    if (config.encoding != Encoding::UTF8) *this << R"(PRAGMA encoding = "UTF-16";)";
}

database::database(const std::string& path, const sqlite_config& config) {
    open(path, config);
    if (config.encoding == Encoding::UTF16) *this << R"(PRAGMA encoding = "UTF-16";)";
}

sqlcipher_database::sqlcipher_database(const std::string& utf8_path, const sqlcipher_config& config) {
    open(utf8_path, config);
    // The key has to be set before anything reads the database. SQLITE_OK does not prove it right:
    // a wrong key shows up at the first read. The explicit length lets it contain NUL bytes.
    int rc = sqlite3_key(db_.get(), config.key.data(), static_cast<int>(config.key.size()));
    if (rc != SQLITE_OK) errors::throw_sqlite_error(rc, "sqlite3_key");
}

sqlcipher_database::sqlcipher_database(const std::u16string& path, const sqlcipher_config& config)
    : sqlcipher_database(utf16_to_utf8(path), config) {}

// SQLCipher's own accessor, as ATTACH and sqlcipher_export use it.
extern "C" void sqlcipherCodecGetKey(sqlite3* db, int nDb, void** zKey, int* nKey);

// Returns the main database's key in the form x'...', or an empty string for a null handle or when
// the codec's answer doesn't have that form.
std::string derived_key(sqlite3* handle) {
    // Three characters for x and the two quotes plus two hex digits for each of 48 bytes: 99 in
    // all.
    constexpr size_t kKeyspecSize = 3 + 2 * (32 + 16);
    if (!handle) return {};
    void* spec = nullptr;
    int size = 0;
    std::string out;
    sqlite3_mutex_enter(sqlite3_db_mutex(handle));
    sqlcipherCodecGetKey(handle, 0, &spec, &size);
    // Before the derivation (or with cipher_store_pass) the passphrase comes back instead.
    const auto* text = static_cast<const char*>(spec);
    bool raw = text && size == static_cast<int>(kKeyspecSize) && text[0] == 'x' && text[1] == '\'' &&
               text[kKeyspecSize - 1] == '\'';
    // Checks the 96 characters between the quotes, indexes 2 to 97.
    for (size_t i = 2; raw && i + 1 < kKeyspecSize; ++i) raw = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    // Copied while the mutex is held, because spec points into memory the connection owns and may
    // replace.
    if (raw) out.assign(text, kKeyspecSize);
    sqlite3_mutex_leave(sqlite3_db_mutex(handle));
    return out;
}

void sqlcipher_database::rekey(const std::string& key) {
    int rc = sqlite3_rekey(db_.get(), key.data(), static_cast<int>(key.size()));
    if (rc != SQLITE_OK) errors::throw_sqlite_error(rc, "sqlite3_rekey");
}

}  // namespace sqlite
