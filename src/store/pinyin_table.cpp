/*
 * Turns a text table of characters and their pinyin into a compact lookup of toneless readings,
 * and splits words typed in Latin letters into pinyin syllables. Both constructors first fill the
 * tone map and the syllable sets, then parse the table line by line, storing equal reading lists
 * once. Characters are looked up by binary search over entries sorted by code point, so the
 * loading has to keep that order. The lookups and splits are const and only read what the
 * constructors filled.
 */
#include "store/pinyin_table.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "core/embedded_resources.h"
#include "store/simple_tokenizer.h"

namespace {

constexpr std::string_view kTableName = "contrib/pinyin.txt";

// Letters with a tone mark and the plain letter that replaces them.
constexpr std::pair<std::string_view, char> kToneMarks[] = {
    {"ā", 'a'}, {"á", 'a'}, {"ǎ", 'a'}, {"à", 'a'}, {"ē", 'e'}, {"é", 'e'}, {"ě", 'e'}, {"è", 'e'},
    {"ế", 'e'}, {"ề", 'e'}, {"ê", 'e'}, {"ī", 'i'}, {"í", 'i'}, {"ǐ", 'i'}, {"ì", 'i'}, {"ō", 'o'},
    {"ó", 'o'}, {"ǒ", 'o'}, {"ò", 'o'}, {"ū", 'u'}, {"ú", 'u'}, {"ǔ", 'u'}, {"ù", 'u'}, {"ǘ", 'u'},
    {"ǚ", 'u'}, {"ǜ", 'u'}, {"ü", 'u'}, {"ń", 'n'}, {"ň", 'n'}, {"ǹ", 'n'}, {"ḿ", 'm'},
};

// Combining tone marks that follow a plain letter (m̀, ê̄, ê̌); they are dropped.
constexpr std::string_view kCombiningMarks[] = {"\xCC\x80", "\xCC\x84", "\xCC\x8C"};

// Syllables, with v for ü after j, l, n, q and x.
constexpr const char* kSyllables =
    "a ai an ang ao ba bai ban bang bao bei ben beng bi bian biao bie bin bing bo bu ca cai can "
    "cang cao ce cen ceng cha chai chan chang chao che chen cheng chi chong chou chu chuai "
    "chuan chuang chui chun chuo ci cong cou cu cuan cui cun cuo da dai dan dang dao de dei den "
    "deng di dia dian diao die ding diu dong dou du duan dui dun duo e ei en eng er fa fan fang "
    "fei fen feng fo fou fu ga gai gan gang gao ge gei gen geng gong gou gu gua guai guan guang "
    "gui gun guo ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang hui hun "
    "huo ji jia jian jiang jiao jie jin jing jiong jiu ju juan jue jun jv ka kai kan kang kao "
    "ke kei ken keng kong kou ku kua kuai kuan kuang kui kun kuo la lai lan lang lao le lei "
    "leng li lia lian liang liao lie lin ling liu lo long lou lu luan lue lun luo lv ma mai man "
    "mang mao me mei men meng mi mian miao mie min ming miu mo mou mu na nai nan nang nao ne "
    "nei nen neng ni nian niang niao nie nin ning niu nong nou nu nuan nue nun nuo nv o ou pa "
    "pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu qi qia qian qiang qiao "
    "qie qin qing qiong qiu qu quan que qun qv ran rang rao re ren reng ri rong rou ru ruan rui "
    "run ruo sa sai san sang sao se sen seng sha shai shan shang shao she shei shen sheng shi "
    "shou shu shua shuai shuan shuang shui shun shuo si song sou su suan sui sun suo ta tai tan "
    "tang tao te tei teng ti tian tiao tie ting tong tou tu tuan tui tun tuo wa wai wan wang "
    "wei wen weng wo wu xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun xv ya yan "
    "yang yao ye yi yin ying yo yong you yu yuan yue yun za zai zan zang zao ze zei zen zeng "
    "zha zhai zhan zhang zhao zhe zhen zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui "
    "zhun zhuo zi zong zou zu zuan zui zun zuo";

// Incomplete syllables, accepted only as the last piece of a split.
constexpr const char* kPrefixes =
    "be bia ch cho chon chua co con cua din do don dua fe go gon ho hon len lon lua mia nia no "
    "non nua pe pia qio qion qua ra ro ron rua sh sho so son sua ten tia tin to ton tua we xio "
    "xion xua yon yua zh zho zhon zo zon zua";

// The transparent comparison std::less<> lets split() look up a string_view without building a
// string for each piece.
void addWords(std::set<std::string, std::less<>>& set, std::string_view words) {
    std::istringstream in{std::string(words)};
    for (std::string word; in >> word;) set.insert(word);
}

// Adds the reading and its first letter, so "zhong" gives "zhong" and "z". An empty reading adds
// the empty string.
void addReading(std::set<std::string>& set, const std::string& reading) {
    set.insert(reading);
    set.insert(reading.empty() ? std::string() : std::string(1, reading[0]));
}

}  // namespace

PinyinTable& PinyinTable::instance() {
    // The object is never deleted, so references to it stay valid even while other static objects
    // are destroyed at exit.
    static PinyinTable* table = new PinyinTable();
    return *table;
}

PinyinTable::PinyinTable() {
    init();
    // The resource is fetched inside the lambda so that a missing one throws within the try block
    // of loadInto() and does not escape the constructor.
    loadInto([] {
        auto bytes = plainResource(kTableName);
        if (!bytes) throw std::runtime_error("no such file: " + std::string(kTableName));
        return *bytes;
    });
}

PinyinTable::PinyinTable(std::string_view content) {
    init();
    loadInto([content] { return content; });
}

// Has to run before any line is parsed: parseReadings() needs the tone map to turn marked letters
// into plain ones.
void PinyinTable::init() {
    for (const auto& [marked, plain] : kToneMarks) toneMap.emplace(marked, plain);
    addWords(prefixes, kPrefixes);
    addWords(syllables, kSyllables);
}

void PinyinTable::loadInto(const std::function<std::string_view()>& content) {
    // Loading runs inside SQLite's callbacks, which no exception may cross: a
    // table that cannot be loaded is reported once and stays without readings.
    try {
        loadShared(content());
    } catch (const std::exception& e) {
        std::cout << "pinyin table not loaded: " << e.what() << std::endl;
    }
}

void PinyinTable::forEachLine(std::string_view content, const std::function<void(int32_t, std::string_view)>& line) {
    for (size_t at = 0; at < content.size();) {
        // A last line without a line break ends at the end of the content; `at` then lies past it
        // and the loop stops.
        const size_t end = std::min(content.find('\n', at), content.size());
        const std::string_view text = content.substr(at, end - at);
        at = end + 1;
        if (text.empty() || text[0] == '#') continue;
        // "U+4E2D: zhōng,zhòng  # 中": the code point field, then the readings.
        const size_t blank = text.find(' ');
        // A code point field that is too short, or has no hex digit after its first two
        // characters, throws below and so ends the whole parse, not just this line.
        const std::string code(text.substr(0, blank));
        std::string_view field = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        // Cuts off the comment after the readings. A line without any blank passes an empty field.
        field = field.substr(0, field.find(' '));
        // "U+4E2D:" -> 4E2D
        line(static_cast<int32_t>(std::stoul(code.substr(2, code.size() - 3), nullptr, 16)), field);
    }
}

// Builds a separate map with one list per code point and leaves the table's own members alone.
PinyinTable::Readings PinyinTable::load(std::string_view content) const {
    Readings result;
    forEachLine(content, [&](int32_t codePoint, std::string_view field) {
        auto parsed = parseReadings(field);
        result[codePoint] = ReadingList(parsed.begin(), parsed.end());
    });
    return result;
}

void PinyinTable::loadShared(std::string_view content) {
    std::vector<Entry> entries;
    std::vector<ReadingList> shared;
    std::unordered_map<std::string, uint32_t> listOf;  // the list's readings, each ended by '\n'
    bool ascending = true;
    forEachLine(content, [&](int32_t codePoint, std::string_view field) {
        const auto parsed = parseReadings(field);
        std::string key;
        // The set is sorted, so the same readings in another order give the same key. The line
        // break keeps them apart without ambiguity, since no line contains one: "zhōng" gives
        // "z\nzhong\n".
        for (const auto& reading : parsed) key.append(reading).push_back('\n');
        // The index stored for a new key is the place the list takes in the next statement, so the
        // two must stay together. A known key yields the index of the list already there.
        const auto [found, added] = listOf.try_emplace(std::move(key), static_cast<uint32_t>(shared.size()));
        if (added) shared.emplace_back(parsed.begin(), parsed.end());
        // The comparison is strict, so a repeated code point also leads to the sorting and merging
        // below.
        ascending = ascending && (entries.empty() || entries.back().codePoint < codePoint);
        entries.push_back({codePoint, found->second});
    });
    if (!ascending) {
        // A later line of a code point replaces an earlier one.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.codePoint < b.codePoint; });
        std::vector<Entry> last;
        // The stable sort kept lines of the same code point in file order, so overwriting the last
        // entry leaves the latest line's readings.
        for (const Entry& entry : entries) {
            if (!last.empty() && last.back().codePoint == entry.codePoint)
                last.back() = entry;
            else
                last.push_back(entry);
        }
        entries.swap(last);
    }
    entries.shrink_to_fit();
    shared.shrink_to_fit();
    // The members change only here, once everything has been parsed; an exception on the way
    // leaves them as they were.
    readings.swap(entries);
    lists.swap(shared);
}

// Collects the comma-separated readings without tones, each together with its first letter:
// "zhōng,zhòng" shrinks to "z" and "zhong".
std::set<std::string> PinyinTable::parseReadings(std::string_view field) const {
    std::set<std::string> result;
    std::string current;
    for (size_t i = 0; i < field.size();) {
        auto byte = static_cast<unsigned char>(field[i]);
        if (byte == ',') {
            addReading(result, current);
            current.clear();
            ++i;
        } else if (byte < 0xC0) {
            current.push_back(static_cast<char>(byte));
            ++i;
        } else {
            // A character cut off at the end of the field is limited to the bytes that are there.
            auto length = std::min<size_t>(utf8CharLength(byte), field.size() - i);
            auto character = field.substr(i, length);
            if (auto found = toneMap.find(character); found != toneMap.end()) {
                current.push_back(found->second);
            } else if (std::find(std::begin(kCombiningMarks), std::end(kCombiningMarks), character) ==
                       std::end(kCombiningMarks)) {
                current.push_back(static_cast<char>(byte));
            }
            i += length;
        }
    }
    // No comma follows the last reading, so it is added here; for an empty field this yields a set
    // holding just the empty string.
    addReading(result, current);
    return result;
}

// Only the first character of the token counts. A character without an entry gets the static empty
// list, so the returned reference is valid in either case.
const PinyinTable::ReadingList& PinyinTable::readingsOf(std::string_view token) const {
    static const ReadingList none;
    const int32_t codePoint = codePointOf(token);
    const auto found = std::lower_bound(readings.begin(), readings.end(), codePoint,
                                        [](const Entry& entry, int32_t c) { return entry.codePoint < c; });
    return found != readings.end() && found->codePoint == codePoint ? lists[found->list] : none;
}

std::set<std::string> PinyinTable::alternatives(const std::string& word) const {
    const size_t n = word.size();
    // The upper limit bounds the recursion in split(), where the number of splits can grow quickly
    // with the length.
    if (n < 2 || n > 20) return {word};
    std::string joined;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) joined.push_back('+');
        joined.push_back(word[i]);
    }
    // Besides the word itself there is always the form with every letter on its own, "x+i+a+n" for
    // "xian", even if no syllable fits.
    std::set<std::string> result{word, joined};
    if (n >= 3) {
        for (auto& piece : split(word, 0, n)) result.insert(std::move(piece));
    }
    return result;
}

// Returns each way to read the letters from `from` up to `to` as syllables, joined by "+". "xian"
// gives "xian", "xi+an", "xi+a+n" and "xia+n". The result is empty when there is none.
std::vector<std::string> PinyinTable::split(const std::string& word, size_t from, size_t to) const {
    // A single remaining letter is accepted whatever it is, which is how "xia+n" comes about.
    if (to == from + 1) return {std::string(1, word[from])};
    std::vector<std::string> result;
    const std::string_view whole = std::string_view(word).substr(from, to - from);
    if (prefixes.contains(whole) || syllables.contains(whole)) result.emplace_back(whole);
    for (size_t cut = from + 1; cut < to; ++cut) {
        const std::string_view head = std::string_view(word).substr(from, cut - from);
        if (!syllables.contains(head)) continue;
        // A rest that cannot be split returns nothing, so this head is dropped: in "anbt", "an"
        // leads nowhere because "bt" has no split.
        for (const auto& rest : split(word, cut, to)) {
            result.push_back(std::string(head) + "+" + rest);
        }
    }
    return result;
}

int32_t codePointOf(std::string_view s) {
    if (s.empty()) return -1;
    // char may be signed; without the cast, bytes from 0x80 up would enter the sums as negative
    // numbers.
    auto at = [&](size_t i) { return static_cast<int32_t>(static_cast<unsigned char>(s[i])); };
    const int32_t b = at(0);
    if (b < 0xC0) return b;
    const size_t n = utf8CharLength(static_cast<unsigned char>(b));
    // A character with missing bytes gives -1, as an empty string does.
    if (s.size() < n) return -1;
    switch (n) {
        case 2: return b * 64 + at(1) - 0x3080;
        // The constant removes the marker bits of all bytes at once: 0xE0 * 4096 + 0x80 * 64 +
        // 0x80 = 0xE2080. For E4 B8 AD the sum is 0xE6EAD, which leaves 0x4E2D. The other two
        // cases work the same way.
        case 3: return b * 4096 + at(1) * 64 + at(2) - 0xE2080;
        default: return b * 262144 + at(1) * 4096 + at(2) * 64 + at(3) - 0x3C82080;
    }
}
