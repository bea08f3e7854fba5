/*
 * Checks what the search index finds, how it scores and orders hits, which snippet it shows, and
 * how it is built and changed. The first tests fill an index by hand through add and update; the
 * SearchBuild tests write files below a temporary vault, open it and let the index read the
 * listing. Where results are too many to spell out, two ways to the same content are compared: a
 * rewritten index with a fresh one, a search with a plain scan, a threaded build with a serial
 * one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/vault/vault.h"
#include "tests/search/support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace search_test;
using quillo_core::vault::DocMeta;
using quillo_core::vault::ListedText;
using quillo_core::vault::Vault;
using quillo_core::vault::VaultError;
using quillo_test::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;

// With one occurrence in a document of average length, the BM25 weight is (k1 + 1) / (1 + k1) = 1,
// whatever k1 and b are. For the idf, N = 2 documents and n = 1 match give ln(1 + (2 - 1 + 0.5) /
// (1 + 0.5)) = ln 2, so the expected scores need no tuning constants.
TEST(SearchScore, Bm25WithPhrasesAndIds) {
  SearchIndex index;
  add(index, "a.md", "x y");
  add(index, "b.md", "z w");
  // Two documents of equal length, the word in one: the weight is 1, the idf ln 2.
  auto hits = index.search("x", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].score, std::log(2.0), 1e-5);
  // A phrase scores with the summed idf of its words.
  hits = index.search("\"x y\"", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].score, 2 * std::log(2.0), 1e-5);
  hits = index.search("id:b.md", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].score, std::log(2.0), 1e-5);
  // Alternatives that both match add up.
  EXPECT_NEAR(index.search("x y", 10).at(0).score, 2 * std::log(2.0), 1e-5);
}

TEST(SearchScore, RanksByFrequencyAndLengthThenDocumentOrder) {
  SearchIndex index;
  add(index, "once.md", "fox and more words here");
  add(index, "twice.md", "fox fox and more words");
  add(index, "short.md", "fox");
  add(index, "tie-1.md", "other text");
  add(index, "tie-2.md", "other text");
  // The five documents hold 5, 5, 1, 2 and 2 words, 3 on average. The one-word short.md gains more
  // from its length than twice.md, above the average, gains from its second fox; once.md has
  // neither advantage.
  EXPECT_THAT(ids(index.search("fox", 10)), ElementsAre("short.md", "twice.md", "once.md"));
  EXPECT_THAT(ids(index.search("other", 10)), ElementsAre("tie-1.md", "tie-2.md"));
  // A phrase counts its occurrences.
  add(index, "p1.md", "red car and red car");
  // Has the same words as p1.md, equally often and in equal length, so just the count of the
  // phrase, one against two, can rank it lower.
  add(index, "p2.md", "red car and car red");
  EXPECT_THAT(ids(index.search("\"red car\"", 10)), ElementsAre("p1.md", "p2.md"));
}

TEST(SearchPhrase, MatchesWordsInOrderWhicheverIsRarest) {
  SearchIndex index;
  // Word positions run from 0: alpha 0, beta 1, gamma 2, alpha 3, alpha 4, beta 5. So "gamma
  // alpha" matches at 2, "alpha alpha" at 3, and "alpha gamma" nowhere, as gamma follows beta. The
  // other five documents make alpha and beta common and leave gamma rare, and the queries put
  // gamma first, in the middle, last or leave it out.
  add(index, "p.md", "alpha beta gamma alpha alpha beta");
  for (int i = 0; i < 5; ++i) add(index, "other-" + std::to_string(i) + ".md", "alpha beta alpha");
  struct Case {
    const char* query;
    bool found;
  };
  for (const Case& c : std::vector<Case>{{"\"gamma alpha\"", true},
                                         {"\"beta gamma alpha\"", true},
                                         {"\"alpha gamma\"", false},
                                         {"\"alpha alpha\"", true},
                                         {"\"alpha alpha alpha\"", false},
                                         {"\"beta gamma alpha alpha beta\"", true},
                                         {"\"gamma, Alpha!\"", true}}) {
    std::vector<std::string> found_ids = ids(index.search(c.query, 10));
    bool found = std::find(found_ids.begin(), found_ids.end(), "p.md") != found_ids.end();
    EXPECT_EQ(found, c.found) << c.query;
  }
}

TEST(SearchLimit, ZeroGivesOneAndHugeLimitsAreClamped) {
  SearchIndex index;
  for (const char* id : {"a.md", "b.md", "c.md"}) add(index, id, "shared word");
  EXPECT_EQ(index.search("shared", 0).size(), 1u);
  EXPECT_EQ(index.search("shared", 1).size(), 1u);
  EXPECT_EQ(index.search("shared", 2).size(), 2u);
  EXPECT_EQ(index.search("shared", UINT32_MAX).size(), 3u);
  EXPECT_EQ(index.search("shared", SIZE_MAX).size(), 3u);
  EXPECT_TRUE(SearchIndex().search("shared", UINT32_MAX).empty());
}

// Matching is by whole words: search doesn't find Searching. A word of 39 letters is still indexed
// and one of 40 is dropped, from the text and the query alike.
TEST(SearchWords, CaseWholeWordsAndLongWords) {
  SearchIndex index;
  std::string long_word(40, 'q');
  add(index, "a.md", "Searching the Index\n" + long_word + " " + std::string(39, 'k') + "\n");
  EXPECT_THAT(ids(index.search("INDEX", 5)), ElementsAre("a.md"));
  EXPECT_TRUE(index.search("search", 5).empty());
  EXPECT_TRUE(index.search("index" + std::string("ing"), 5).empty());
  EXPECT_TRUE(index.search(long_word, 5).empty());
  // A required word that can't match empties the result, although index alone would find a.md.
  EXPECT_TRUE(index.search("+" + long_word + " index", 5).empty());
  EXPECT_THAT(ids(index.search(std::string(39, 'K'), 5)), ElementsAre("a.md"));
  // A dropped word still stands between its neighbours.
  add(index, "b.md", "left " + long_word + " right");
  EXPECT_TRUE(index.search("\"left right\"", 5).empty());
}

struct SnippetCase {
  const char* name;
  std::string raw;
  std::string query;
  std::string snippet;
};

TEST(SearchSnippet, Table) {
  // A snippet is the first line that holds a piece of the query, compared in lower case but shown
  // as stored, or else the first line. This is looser than the search: Foxes everywhere becomes
  // the snippet for fox, while the hit itself comes from the whole word on the next line. It can
  // also be stricter: quick fox without its quote mark is passed over for the quoted one.
  const std::vector<SnippetCase> cases = {
      {"first line holding a piece, as stored", "# Title\nThe FOX ran\nfox again\n", "fox", "The FOX ran"},
      {"carriage return before a line feed dropped", "Intro\r\nfox line\r\nend", "fox", "fox line"},
      {"a phrase piece keeps its quote mark", "# Quick\nquick fox\nhe said \"quick fox\" twice\n", "\"quick fox\"",
       "he said \"quick fox\" twice"},
      {"no line with a quoted piece: the first line", "# Notes\nquick fox\n", "\"quick fox\"", "# Notes"},
      {"front matter: its first line", "---\ntitle: Fox\n---\nbody\n", "body:body", "---"},
      {"a field prefix stays on its piece", "first\nsee id:doc.md here\n", "id:doc.md", "see id:doc.md here"},
      {"plain substrings count", "first\nFoxes everywhere\nthe fox\n", "fox", "Foxes everywhere"},
      {"non-ASCII lines are lowered too", "first\n\xC3\x89T\xC3\x89 fox\n", "\xC3\x89t\xC3\xA9",
       "\xC3\x89T\xC3\x89 fox"},
  };
  for (const SnippetCase& c : cases) {
    SearchIndex index;
    add(index, "doc.md", c.raw);
    auto hits = index.search(c.query, 1);
    ASSERT_EQ(hits.size(), 1u) << c.name;
    EXPECT_EQ(hits[0].snippet, c.snippet) << c.name;
  }
  SearchIndex index;
  add(index, "empty.md", "");
  auto hits = index.search("id:empty.md", 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "");
}

TEST(SearchUpdate, NextSearchSeesTheNewTextOnly) {
  SearchIndex index;
  add(index, "a.md", "old words here");
  add(index, "b.md", "words elsewhere");
  index.update(parse_document(DocId::make("a.md"), "fresh text now"));
  EXPECT_TRUE(index.search("old", 5).empty());
  EXPECT_THAT(ids(index.search("fresh", 5)), ElementsAre("a.md"));
  EXPECT_THAT(ids(index.search("words", 5)), ElementsAre("b.md"));
  // Documents a listing never shows enter too.
  index.update(parse_document(DocId::make(".quillo/canvas/s/frame-1.md"), "frame words"));
  EXPECT_THAT(ids(index.search("frame", 5)), ElementsAre(".quillo/canvas/s/frame-1.md"));
  // Adding an id again replaces its entry as well, which then comes last among
  // equal scores.
  add(index, "b.md", "words elsewhere");
  // Both hold "words" once among two words, so the scores tie and the order of the latest add
  // decides.
  EXPECT_THAT(ids(index.search("words", 5)), ElementsAre(".quillo/canvas/s/frame-1.md", "b.md"));
}

TEST(SearchUpdate, ManyRewritesKeepResultsRight) {
  SearchIndex index;
  add(index, "keep.md", "common anchor here");
  for (int i = 0; i < 300; ++i) {
    // The first pass inserts churn.md, the other 299 replace it. The last text is "common word299
    // tail5", as 299 % 7 is 5, so word298 and tail0 remain only as words of replaced texts.
    index.update(parse_document(DocId::make("churn.md"), "common word" + std::to_string(i) + " tail" + std::to_string(i % 7)));
  }
  EXPECT_THAT(ids(index.search("common", 10)), testing::UnorderedElementsAre("keep.md", "churn.md"));
  EXPECT_THAT(ids(index.search("word299", 10)), ElementsAre("churn.md"));
  EXPECT_TRUE(index.search("word298", 10).empty());
  EXPECT_TRUE(index.search("tail0", 10).empty());
  EXPECT_THAT(ids(index.search("\"common word299\"", 10)), ElementsAre("churn.md"));
  // Both documents hold "common" once in three words: equal scores, document order.
  auto hits = index.search("common", 10);
  EXPECT_EQ(hits[0].score, hits[1].score);
  EXPECT_EQ(hits[0].id.str(), "keep.md");
}

// Scores after many saves equal those of an index built afresh from the same texts: a
// rewrite takes the old text's words out of the average length as well as its postings.
TEST(SearchUpdate, ScoresAfterManyRewritesEqualThoseOfAFreshIndex) {
  const std::string kept = "the river runs north past the mill and town";  // nine words
  SearchIndex index;
  add(index, "kept.md", kept);
  add(index, "other.md", "a river and a road");
  std::string note;
  for (int i = 0; i < 200; ++i) {
    note = "note " + std::to_string(i) + " words";
    // Adds 0 to 12 words, so that a length left over from an old text would shift the average. The
    // last round, 199, adds 4 and gives a note of 7 words; with the 9 and 5 of the others the
    // average must be 7.
    for (int w = i % 13; w > 0; --w) note += " more";
    index.update(parse_document(DocId::make("note.md"), note));
  }
  SearchIndex fresh;
  add(fresh, "kept.md", kept);
  add(fresh, "other.md", "a river and a road");
  add(fresh, "note.md", note);
  for (const std::string query : {"river", "north mill", "\"the mill\"", "words more", "id:kept.md"}) {
    const std::vector<Hit> got = index.search(query, 10), want = fresh.search(query, 10);
    ASSERT_EQ(ids(got), ids(want)) << query;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i].score, want[i].score) << query << " " << i;
  }
}

// Many rewrites of few documents, checked against a plain scan of the texts: the
// dead postings and their compaction must never change what is found.
TEST(SearchUpdate, RandomRewritesMatchAPlainScan) {
  // A fixed seed makes failures repeatable: the standard fixes the output of mt19937, and the
  // plain remainders below avoid the distributions, whose results vary between libraries.
  std::mt19937 rng(7);
  const std::vector<std::string> vocabulary = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen"};
  std::map<std::string, std::vector<std::string>> texts;  // id -> words
  SearchIndex index;
  for (int round = 0; round < 600; ++round) {
    std::string id = "doc-" + std::to_string(rng() % 12) + ".md";
    std::vector<std::string> words;
    std::string raw;
    for (int i = static_cast<int>(rng() % 9); i > 0; --i) {
      words.push_back(vocabulary[rng() % vocabulary.size()]);
      raw += words.back() + " ";
    }
    // The model keeps just the latest words of each id. With 12 ids over 600 rounds a document is
    // rewritten about 50 times, sometimes with no words at all.
    texts[id] = words;
    index.update(parse_document(DocId::make(id), raw));
    if (round % 50 != 49) continue;
    for (const std::string& a : vocabulary) {
      std::vector<std::string> expected, expected_pair;
      for (const auto& [doc, ws] : texts) {
        if (std::find(ws.begin(), ws.end(), a) != ws.end()) expected.push_back(doc);
        // Written as i + 1 < size because size - 1 would wrap around for an empty document.
        for (std::size_t i = 0; i + 1 < ws.size(); ++i) {
          if (ws[i] == a && ws[i + 1] == "ant") {
            expected_pair.push_back(doc);
            break;
          }
        }
      }
      // The limit of 100 is far above the 12 documents, so nothing is cut off. Order is left out
      // of the comparison because the scan computes no scores.
      EXPECT_THAT(ids(index.search(a, 100)), testing::UnorderedElementsAreArray(expected)) << a;
      EXPECT_THAT(ids(index.search("\"" + a + " ant\"", 100)), testing::UnorderedElementsAreArray(expected_pair)) << a;
    }
  }
}

// Gives a test an empty vault folder inside its own temporary folder. Files go in through put
// before Vault::open and the build; tmp_ is set up before the constructor's body runs, so root()
// is usable there.
class SearchBuild : public testing::Test {
 protected:
  SearchBuild() { fs::create_directory(root()); }
  fs::path root() const { return tmp_ / "vault"; }
  void put(const std::string& rel, const std::string& bytes) const { tmp_.write("vault/" + rel, bytes); }
  TempDir tmp_;
};

TEST_F(SearchBuild, IndexesEveryListedDocument) {
  put("a.md", "---\ntitle: A\n---\nalpha text\n");
  put("notes/b.html", "<title>B</title><p>beta text</p>");
  put(".quillo/canvas/s/frame-1.md", "hidden text\n");
  Vault vault = Vault::open(root());
  SearchIndex index = SearchIndex::build(vault);
  EXPECT_THAT(ids(index.search("text", 10)), ElementsAre("a.md", "notes/b.html"));
  // Front matter and markup are text like any other.
  EXPECT_THAT(ids(index.search("title", 10)), testing::UnorderedElementsAre("a.md", "notes/b.html"));
  EXPECT_TRUE(index.search("hidden", 10).empty());
}

TEST_F(SearchBuild, DeletedFileStaysFoundUntilRebuilt) {
  put("a.md", "gone soon\n");
  put("b.md", "stays\n");
  Vault vault = Vault::open(root());
  SearchIndex index = SearchIndex::build(vault);
  fs::remove(root() / "a.md");
  // A search answers from what the index took in at build time and doesn't go back to the file, so
  // the removal shows only after another build lists the folder.
  EXPECT_THAT(ids(index.search("gone", 10)), ElementsAre("a.md"));
  EXPECT_TRUE(SearchIndex::build(vault).search("gone", 10).empty());
}

TEST_F(SearchBuild, LeavesOutVanishedAndNonUtf8DocumentsWithOneLineEach) {
  put("good.md", "good words\n");
  put("bad.md", "bad \xFF\xFE words\n");
  Vault vault = Vault::open(root());
  std::vector<ListedText> listed = vault.list_texts();
  ASSERT_EQ(listed.size(), 2u);
  // What the listing records for a file that went away after its folder was read.
  const DocId vanished = DocId::make("vanished.md");
  listed.push_back(ListedText{DocMeta{vanished, "vanished"}, {}, VaultError::not_found(vanished)});

  // Capturing has to begin before the build, which writes its notices to stderr. The exact
  // comparison below also proves that good.md causes no line and that the notices follow the
  // listing's order.
  testing::internal::CaptureStderr();
  SearchIndex index = SearchIndex::build(listed);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "quillo: left out of the search index: \"bad.md\", its bytes are not UTF-8\n"
            "quillo: left out of the search index: \"vanished.md\", it is no longer there\n");
  EXPECT_THAT(ids(index.search("words", 10)), ElementsAre("good.md"));
  // The entries keep their ids and titles.
  EXPECT_EQ(listed[1].meta.id.str(), "good.md");
  EXPECT_EQ(listed[1].meta.title, "good");
  // A listing that names a document twice still gives one entry.
  ListedText good{DocMeta{DocId::make("good.md"), "good"}, "good words\n", std::nullopt};
  std::vector<ListedText> twice{good, good};
  EXPECT_THAT(ids(SearchIndex::build(twice).search("good", 10)), ElementsAre("good.md"));
  // Reading the file still reports its own error.
  EXPECT_THROW(vault.read(DocId::make("bad.md")), VaultError);
}

TEST_F(SearchBuild, ListingFailuresAreVaultErrors) {
  put("good.md", "good\n");
  Vault vault = Vault::open(root());
  std::vector<ListedText> listed = vault.list_texts();
  fs::remove_all(root());
  SearchError e = error_of([&] { SearchIndex::build(vault); });
  EXPECT_EQ(e.kind(), SearchError::Kind::Vault);
  EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
  // A document that could not be read for another reason fails the build behind the
  // caller at once, before any of it is indexed.
  const DocId locked = DocId::make("locked.md");
  // Unlike a vanished file, which is left out with a notice, this error would leave the index
  // silently incomplete, so it stops the whole build. It has to surface in this call and not on
  // the background thread, where the caller couldn't catch it.
  listed.push_back(ListedText{DocMeta{locked, "locked"}, {}, VaultError::io(std::make_error_code(std::errc::permission_denied))});
  e = error_of([&] { SearchIndex::build_behind(std::move(listed)); });
  EXPECT_EQ(e.kind(), SearchError::Kind::Vault);
  EXPECT_THAT(e.what(), HasSubstr("Permission denied"));
}

// Every kind of query, with its hits in full: ids, scores and snippets.
std::vector<std::string> answers(const SearchIndex& index, const std::vector<std::string>& queries) {
  std::vector<std::string> out;
  for (const std::string& q : queries) {
    for (const Hit& h : index.search(q, 25)) {
      char score[32];
      // %a prints the exact binary value, so equal strings mean equal scores to the last bit; a
      // decimal format could round a difference away.
      std::snprintf(score, sizeof score, "%a", static_cast<double>(h.score));
      out.push_back(q + " | " + h.id.str() + " | " + score + " | " + h.snippet);
    }
  }
  return out;
}

TEST_F(SearchBuild, ParallelBuildsEqualTheSerialBuild) {
  // A generated vault: Zipf-like words, mixed case and accents, front matter, folders.
  std::mt19937 rng(11);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int n = 2 + static_cast<int>(rng() % 8); n > 0; --n) w += static_cast<char>('a' + rng() % 26);
    if (i % 7 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (i % 11 == 0) w += "é";
    vocabulary.push_back(w);
  }
  // Draws low indices far more often. u is uniform from 0 to ln 3000, so exp(u) lies between 1 and
  // 3000 and the result falls on rank r with a chance of ln((r + 1) / r) / ln 3000: about 9
  // percent for the first word, 5 for the second. Taking off 1 turns the rank into an index.
  auto word = [&] {
    double u = std::uniform_real_distribution<double>(0, std::log(3000.0))(rng);
    return vocabulary[static_cast<std::size_t>(std::exp(u)) - 1];
  };
  std::vector<std::string> queries = {"id:notes/doc-17.md", "Zzzunknown"};
  for (int d = 0; d < 400; ++d) {
    std::string raw = d % 3 == 0 ? "---\ntitle: " + word() + "\n---\n" : "";
    raw += "# " + word() + " " + word() + "\n\n";
    for (int line = static_cast<int>(rng() % 40); line >= 0; --line) {
      for (int i = static_cast<int>(rng() % 30); i >= 0; --i) raw += word() + (i % 9 == 0 ? ", " : " ");
      raw += "\n";
    }
    // Spreads the documents over two folders and two formats: 17 becomes notes/doc-17.md, which
    // the id query above names, and 40 becomes doc-40.html at the top.
    put((d % 4 ? "notes/" : "") + std::string("doc-") + std::to_string(d) + (d % 10 ? ".md" : ".html"), raw);
    if (d % 40 == 0) {
      queries.push_back(word());
      queries.push_back(word() + " OR " + word());
      queries.push_back("+" + word() + " -" + word());
      // Starting at half the bytes may cut a word, or even the two bytes of an é, so the first
      // piece is read into a and dropped. b and c are neighbours in the text, which makes their
      // phrase one that occurs.
      std::istringstream words(raw.substr(raw.size() / 2));
      std::string a, b, c;
      words >> a >> b >> c;
      queries.push_back("\"" + b + " " + c + "\"");
    }
  }
  // And real text: this project's own documents and headers.
  for (const fs::path& from : {fs::path(QUILLO_SOURCE_DIR) / "README.md", fs::path(QUILLO_SOURCE_DIR) / "bench/RESULTS.md"}) {
    put("real/" + from.filename().string(), quillo_test::read_file(from));
  }
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUILLO_SOURCE_DIR) / "core/search")) {
    put("real/" + entry.path().filename().string() + ".md", quillo_test::read_file(entry.path()));
  }
  for (const char* q : {"posting", "the", "\"search index\"", "varint OR dictionary", "+index -vault", "id:real/README.md"}) {
    queries.push_back(q);
  }

  Vault vault = Vault::open(root());
  // Keeps the comparisons below from passing on lists that are nearly empty.
  ASSERT_GT(answers(SearchIndex::build(vault, 1), queries).size(), 200u);
  for (unsigned threads : {2u, 5u, 64u}) {
    // Both are built anew for each thread count, since the changes below alter the indexes but not
    // the files.
    SearchIndex serial = SearchIndex::build(vault, 1);
    SearchIndex parallel = SearchIndex::build(vault, threads);
    EXPECT_EQ(answers(parallel, queries), answers(serial, queries)) << threads << " threads";
    // The joined index changes like the serial one.
    for (SearchIndex* index : {&serial, &parallel}) {
      for (int d = 0; d < 400; d += 37) add(*index, "notes/doc-" + std::to_string(d) + ".md", "rewritten " + vocabulary[d]);
      // The steps cover several cases: notes/doc-37.md is replaced, notes/doc-0.md is new because
      // document 0 is doc-0.html, notes/doc-111.md is rewritten and then removed, and
      // notes/doc-164.md is removed although 164 lies in the top folder and has no such id.
      for (int d = 5; d < 400; d += 53) index->remove(DocId::make("notes/doc-" + std::to_string(d) + ".md"));
    }
    queries.push_back("rewritten");
    EXPECT_EQ(answers(parallel, queries), answers(serial, queries)) << threads << " threads, after changes";
  }

  // Built behind the caller: changed and searched at once, before its thread could
  // have ended, it answers as the index built in place.
  for (unsigned threads : {1u, 3u}) {
    SearchIndex behind = SearchIndex::build_behind(vault.list_texts(), threads);
    SearchIndex serial = SearchIndex::build(vault, 1);
    // notes/doc-1.md is also in the listing handed to the build. The text added here must win,
    // even if the background thread reaches the old one later.
    for (SearchIndex* index : {&behind, &serial}) add(*index, "notes/doc-1.md", "rewritten again");
    EXPECT_EQ(answers(behind, queries), answers(serial, queries)) << threads << " threads, behind";
  }

  // A listing naming a document twice keeps one entry, however many threads.
  ListedText good{DocMeta{DocId::make("good.md"), "good"}, "good words\n", std::nullopt};
  std::vector<ListedText> twice{good, good};
  // With two threads the two copies may be handled apart, so the duplicate must also be caught
  // when the parts are joined.
  EXPECT_THAT(ids(SearchIndex::build(twice, 2).search("good", 10)), ElementsAre("good.md"));
}

}  // namespace
