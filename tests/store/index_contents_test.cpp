// What the start-up indexing pass puts into the full-text index for a table
// of clips (Chinese, pinyin letters, digits, mixed, long, file names, odd
// bytes), and the tokens the tokenizer makes of each text, held against a
// golden file written by an earlier, plainer indexer. Any change in how
// texts are cut, read or stored shows as a difference.
// NORVANE_WRITE_GOLDEN=1 writes the golden file anew instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/digests.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/index_test_support.h"
#include "store/tokenizer_support.h"

namespace {

using norvane::test::clipDatabase;
using norvane::test::drained;
using norvane::test::stdoutOf;

namespace fs = std::filesystem;

struct Case {
    const char* label;
    std::string type;
    std::string data;  // the data file; for a file clip, the file's bytes
    std::string file_name = {};
    int64_t favourite = 0;
};

// A long clip: paragraphs of Chinese, pinyin, digits and punctuation.
std::string longText() {
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += "第" + std::to_string(i) + "段：北京大学计算机系 beijing daxue jisuanji, version 2024." +
                std::to_string(i % 7) + "\n\t绿色的中国银行 ZhongGuo Bank & co. 你好世界 nihao\r\n";
    }
    return text;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"chinese", "text_txt", "你好世界，中华人民共和国。"},
        {"pinyin letters", "text_txt", "nihao shijie NiHao ZHONGGUO"},
        {"digits", "text_txt", "2024-05-17 12:30:45 +86 13800138000"},
        {"mixed", "text_txt", "Hello, 世界 42! abc42XYZ 绿lu"},
        {"spaces and ampersand", "text_txt+enc", "line one\nline  two\tthree\r\nfour & five  "},
        {"link", "text_link", "https://example.org/路径?q=2024&lang=zh"},
        {"long", "text_txt", longText()},
        {"emoji and symbols", "text_txt", "ok 😀👍 — «quoted» ©2024 ½"},
        {"odd bytes", "text_txt", std::string("a\x80z \xE4\xBD cut\x01\x7F end\xE4")},
        {"tone marks and readings", "text_txt", "长 行 乐 重 还 了 的 地 得 着"},
        {"file", "file_pdf", "the file's own bytes", "年度报告 Report 2024.pdf"},
        {"favourite text", "text_txt", "收藏的文字 favourite text", "", 3},
        {"image", "image_png", "png bytes"},
    };
    return table;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One line per token of the text: flags, byte offsets and the token.
std::string tokenDump(norvane::test::SimpleTokenizerHandle& tokenizer, const std::string& text, int flags) {
    std::ostringstream out;
    for (const auto& t : tokenizer.tokenize(text, flags))
        out << t.flags << ' ' << t.start << ' ' << t.end << ' ' << escaped(t.text) << '\n';
    return out.str();
}

// Long dumps are held as their digest and line count.
std::string heldForm(const std::string& dump) {
    const size_t lines = static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n'));
    if (lines <= 80) return dump;
    return "md5 " + md5Hex(dump) + " of " + std::to_string(lines) + " lines\n";
}

// The index as it stands: each entry's text, and the terms at each position
// of its column txt (readings beside their character), by the clip's label.
std::string indexDump(const std::map<std::string, std::string>& labelOf) {
    std::map<std::string, std::string> texts;
    std::map<std::string, std::string> terms;
    clipDatabase().exec([&](sqlite::database& d) {
        d << "create virtual table if not exists temp.index_terms using fts5vocab(main, search_fts, instance);";
        d << "select hash, ifnull(txt, '<null>') from search;" >>
            [&](std::string hash, std::string txt) { texts[hash] = txt; };
        d << "select s.hash, v.col, v.offset, v.term from temp.index_terms v join search s on s.id = v.doc "
             "order by s.hash, v.col, v.offset, v.term;" >>
            [&](std::string hash, std::string col, int64_t offset, std::string term) {
                terms[hash] += col + ' ' + std::to_string(offset) + ' ' + escaped(term) + '\n';
            };
        d << "drop table temp.index_terms;";
    });
    std::ostringstream out;
    std::map<std::string, std::string> byLabel;
    for (const auto& [hash, txt] : texts) {
        const auto label = labelOf.find(hash);
        std::ostringstream entry;
        entry << "== index " << (label == labelOf.end() ? hash : label->second) << "\n";
        entry << "text " << heldForm(escaped(txt) + "\n");
        entry << heldForm(terms[hash]);
        byLabel[label == labelOf.end() ? hash : label->second] = entry.str();
    }
    for (const auto& [label, entry] : byLabel) out << entry;
    return out.str();
}

fs::path goldenPath() {
    const char* root = std::getenv("NORVANE_SOURCE_DIR");
    return fs::path(root ? root : ".") / "tests" / "store" / "golden" / "index_contents.txt";
}

// Hands back where the texts differ first, with a few lines around it.
std::string firstDifference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ha = static_cast<bool>(std::getline(a, la));
        const bool hb = static_cast<bool>(std::getline(b, lb));
        if (!ha && !hb) return "no difference";
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(line) + ":\n  golden: " + (ha ? la : "<end>") +
                   "\n  now:    " + (hb ? lb : "<end>");
    }
}

TEST(IndexContents, TheStartUpPassIndexesTheTableAsTheGoldenFileHoldsIt) {
    stdoutOf([] { clipDatabase(); });
    std::map<std::string, std::string> labelOf;
    int64_t ts = 1000;
    for (const Case& c : cases()) {
        clipobj clip = norvane::test::makeClip(c.data, ts++, c.type);
        clip.content = c.label;
        clip.file_name = c.file_name;
        clip.favourite = c.favourite;
        ASSERT_TRUE(clipfile::save(c.data, clip)) << c.label;
        dbkeeper::save(clip);
        labelOf[clip.file_hash] = c.label;
    }

    stdoutOf([] {
        clip::IndexManager::instance().start();
        ASSERT_TRUE(drained());
    });

    std::ostringstream dump;
    {
        norvane::test::Connection connection;
        norvane::test::SimpleTokenizerHandle tokenizer(connection);
        for (const Case& c : cases()) {
            const std::string text = c.type.rfind("file", 0) == 0 ? c.file_name : c.data;
            dump << "== tokens " << c.label << " as a document\n"
                 << heldForm(tokenDump(tokenizer, text, FTS5_TOKENIZE_DOCUMENT));
            dump << "== tokens " << c.label << " as a query\n"
                 << heldForm(tokenDump(tokenizer, text, FTS5_TOKENIZE_QUERY));
        }
    }
    dump << indexDump(labelOf);
    const std::string got = dump.str();

    const fs::path golden = goldenPath();
    if (std::getenv("NORVANE_WRITE_GOLDEN")) {
        fs::create_directories(golden.parent_path());
        std::ofstream(golden, std::ios::binary | std::ios::trunc) << got;
        GTEST_SKIP() << "wrote " << golden;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file at " << golden;
    const std::string want(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(want == got) << firstDifference(want, got);
}

}  // namespace
