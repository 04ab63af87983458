/*
 * Builds a zip archive in memory from a list of members and returns its bytes, so that tests can
 * make archives with the names and links they need.
 */
#include "api/zip_archive_fixture.h"

#include <sys/stat.h>

#include <zip.h>

namespace norvane::test {

std::string archiveOf(const std::vector<Member>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Closing the archive gives up its reference to the source; this extra one keeps the buffer
    // readable afterwards.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const Member& m : members) {
        if (!m.name.empty() && m.name.back() == '/') {
            zip_dir_add(archive, m.name.c_str(), 0);
            continue;
        }
        // The bytes are not copied, and libzip reads them at zip_close, so the members must live
        // until then.
        zip_source_t* data = zip_source_buffer(archive, m.bytes.data(), m.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, m.name.c_str(), data, 0);
        zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
        // The Unix mode sits in the upper 16 bits of the attributes; for a link, the member's
        // bytes are the target.
        if (m.link) zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    }
    zip_close(archive);
    zip_stat_t stat;
    zip_source_stat(buffer, &stat);
    zip_source_open(buffer);
    std::string bytes(stat.size, '\0');
    zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace norvane::test
