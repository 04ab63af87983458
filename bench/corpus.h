// The benchmarks' generated history: deterministic clip texts of mixed
// Chinese and Latin words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/digests.h"
#include "store/simple_tokenizer.h"

namespace bench {

// Deterministic clip texts: Chinese phrases, English words, numbers and dates,
// pinyin words, links; 80 to 320 bytes, about 200 on average.
class Corpus {
public:
    // The same seed yields the same run of texts only while the tables, the order of the draws and
    // the standard library's distributions stay as they are.
    explicit Corpus(uint64_t seed) : rng(seed) {
        for (size_t i = 0; i < kHanzi.size();) {
            // The table is cut at UTF-8 character boundaries: a three-byte character moves i from
            // 0 to 3. A character listed more than once is kept each time, so it is drawn more
            // often.
            const size_t n = utf8CharLength(static_cast<unsigned char>(kHanzi[i]));
            hanzi.emplace_back(kHanzi.substr(i, n));
            i += n;
        }
        for (size_t at = 0; at < kWords.size();) {
            const size_t end = kWords.find(' ', at);
            // For the last word find returns npos, and substr clamps the oversized count to the
            // rest of the table.
            words.emplace_back(kWords.substr(at, end - at));
            at = end == std::string::npos ? kWords.size() : end + 1;
        }
    }

    // Never returns the same text twice from one Corpus: a repeat is dropped and another made, its
    // draws staying spent.
    std::string next() {
        for (;;) {
            std::string text = make();
            if (seen.insert(md5Hex(text)).second) return text;
        }
    }

private:
    // Both bounds are inclusive, hence n - 1; n must be above zero, or the subtraction wraps
    // round.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    std::string make() {
        // A target of 80 to 320 bytes, not characters. Pieces are added whole, so the last one may
        // carry the text past it, but no character is cut.
        const size_t target = 80 + pick(241);
        std::string text;
        while (text.size() < target) {
            if (!text.empty()) text += kSeparators[pick(std::size(kSeparators))];
            // Shares per piece: 45% Chinese, 35% English, 13% numbers, 0.8% pinyin (2% times 0.4),
            // and the remaining 6.2% links.
            const size_t kind = pick(100);
            if (kind < 45) {
                const size_t n = 2 + pick(9);
                for (size_t i = 0; i < n; ++i) {
                    // Tried before each of the 2 to 10 characters and not counted in n, so a run
                    // of ten has about a 0.8% chance of holding this phrase.
                    if (chance(0.0008)) text += "你好";
                    if (chance(0.00015)) text += "北京大学计算机";
                    text += hanzi[pick(hanzi.size())];
                }
            } else if (kind < 80) {
                const size_t n = 1 + pick(5);
                for (size_t i = 0; i < n; ++i) text += (i ? " " : "") + words[pick(words.size())];
            } else if (kind < 93) {
                switch (pick(3)) {
                    case 0:
                        // Years 2015 to 2025, without zero padding; stopping at day 28 keeps each
                        // date valid in every month.
                        text += std::to_string(2015 + pick(11)) + "-" + std::to_string(1 + pick(12)) + "-" +
                                std::to_string(1 + pick(28));
                        break;
                    // The offset keeps the drawn part at nine digits, making eleven with the
                    // prefix.
                    case 1: text += "13" + std::to_string(100000000 + pick(900000000)); break;
                    default: text += std::to_string(pick(100000)); break;
                }
            } else if (kind < 95 && chance(0.4)) {
                text += kPinyinWords[pick(std::size(kPinyinWords))];
            } else {
                text += "https://" + words[pick(words.size())] + ".example.com/" + words[pick(words.size())] +
                        "?id=" + std::to_string(pick(10000));
            }
        }
        return text;
    }

    static constexpr std::string_view kHanzi =
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多"
        "定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因"
        "由"
        "其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问"
        "意"
        "建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山"
        "统"
        "接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处府研信北京算朋友谢再请吃饭喝茶咖啡会议"
        "报告文件发送邮箱地址电话号码微信密码账户登录下载上传图片视频音乐电影周末明天今天昨天早上晚上中午时间";
    // Each literal but the last ends in a space, which keeps words apart where the literals join;
    // a doubled space would add an empty word.
    static constexpr std::string_view kWords =
        "the of and to in is you that it for on with as this was are be at by have from or one had not but what all "
        "were when we there can an your which their said if do will each about how up out them then she many some so "
        "these would other into has more her two like him see time could no make than first been its who now people "
        "my made over did down only way find use may water long little very after words called just where most know "
        "get through back much before go good new write our used me man too any day same right look think also around "
        "another came come work three word must because does part even place well such here take why things help put "
        "years different away again off went old number great tell men say small every found still between name "
        "should home big give air line set own under read last never left end along while might next sound below saw "
        "something thought both few those always looked show large often together asked house world going want school "
        "important until form food keep children feet land side without once life enough took four head above kind "
        "began almost live page got earth need far hand high year mother light country father let night picture study "
        "meeting invoice deploy server config release build commit merge branch docker python window linux clipboard "
        "password login account email phone address order payment ticket project report budget design review";
    static constexpr const char* kPinyinWords[] = {"nihao",   "xiexie",   "zaijian", "beijing",  "shanghai",
                                                   "pengyou", "zhongguo", "haode",   "mingtian", "weixin"};
    static constexpr const char* kSeparators[] = {" ", " ", "，", "。", ", ", ". ", "\n", "：", "; "};

    std::mt19937_64 rng;
    std::vector<std::string> hanzi;
    std::vector<std::string> words;
    // Holds digests, not texts, so it grows by one short string per text returned.
    std::unordered_set<std::string> seen;
};

}  // namespace bench
