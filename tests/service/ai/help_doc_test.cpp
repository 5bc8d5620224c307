// The help-document loader over small folders made by each test: PDF pages
// written by hand (one of them encrypted), HTML, CSV, Markdown and text files,
// sub-folders, patterns, links, the ten-at-once gate and InitAiDoc's log lines.

#include "service/ai/help_doc.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "utils/digest.hpp"

namespace morvane::service::ai::help {
namespace {

namespace fs = std::filesystem;

// ---- PDF files written by hand ----

std::string Bytes(const std::string& hex) {
  // Two hex digits make one byte, so "28BF" gives 0x28 and 0xBF. The bound i + 1 drops a single
  // digit left at the end, and std::stoi throws on a pair that doesn't start with a hex digit.
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Going through unsigned char keeps bytes from 0x80 up from turning into negative indexes: 0xFC
  // gives digits[15] and digits[12], "FC".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// MD5V gives the digest as hex text, while the PDF key steps below need the 16 raw bytes, so the
// text is decoded again.
std::string Md5(const std::string& bytes) { return Bytes(utils::MD5V(bytes)); }

// RC4 XORs the data with a stream derived from the key, so the output is as long as the input and
// the same call would also decrypt. The key must not be empty, because its size is used as a
// divisor.
std::string Rc4(const std::string& key, const std::string& data) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  // The key schedule shuffles the 256 entries, repeating the key as often as needed; the 5-byte
  // keys used here go round about 51 times. Masking with 255 keeps j inside the table.
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  // The state goes on changing with each byte, so data has to be handled in one call from its
  // start; splitting it over two calls would restart the key stream.
  for (std::size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 255]);
  }
  return out;
}

// The 40-bit RC4 encryption of the standard security handler, revision 2.
struct PdfLock {
  // This password fills the rest of the key derivation and is the one the loader is given; the
  // owner's password only goes into the /O entry.
  std::string user_password;
  std::string owner_password;
};

// A PDF with one page per text, in Helvetica; with a lock the page contents
// are encrypted and the file opens only with the user's password.
std::string MakePdf(const std::vector<std::string>& pages, const PdfLock* lock = nullptr) {
  // The standard handler's 32 padding bytes. A password is followed by them and cut at 32, so
  // "secret" takes the first 26 of them, and an empty password becomes the padding itself.
  const std::string pad = Bytes("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");
  auto padded = [&](const std::string& pw) { return (pw + pad).substr(0, 32); };
  const std::string id = Bytes("0123456789ABCDEF0123456789ABCDEF");
  // These are the bytes of -4 as a 32-bit number, lowest byte first. They go into the file key, so
  // they must agree with the /P -4 written in the encryption dictionary; otherwise a reader
  // derives another key. The explicit length fixes the string at four bytes.
  const std::string perms("\xFC\xFF\xFF\xFF", 4);  // P = -4
  std::string o, u, file_key;
  if (lock) {
    // The order matters: the file key hashes the finished /O value, and /U is the padding
    // encrypted with that file key. Both keys are cut to 5 bytes, which makes them 40 bits long.
    o = Rc4(Md5(padded(lock->owner_password)).substr(0, 5), padded(lock->user_password));
    file_key = Md5(padded(lock->user_password) + o + perms + id).substr(0, 5);
    u = Rc4(file_key, pad);
  }

  // Object numbers follow from the order of the push_back calls: 1 is the catalog, 2 the page
  // tree, then a page and its contents in turn, then the font. With two pages the pages are 3 and
  // 5, their contents 4 and 6, and the font 7. Adding an object in between means changing these
  // sums too.
  const int n = static_cast<int>(pages.size());
  const int font = 3 + 2 * n;
  std::vector<std::string> objects;
  std::string kids;
  // For two pages this gives "3 0 R 5 0 R ", references to the page objects that are only pushed
  // further down.
  for (int k = 0; k < n; ++k) kids += std::to_string(3 + 2 * k) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  for (int k = 0; k < n; ++k) {
    int content = 4 + 2 * k;
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                      std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
    // The text goes between parentheses without escaping, so page texts must not hold backslashes
    // or unbalanced parentheses.
    std::string stream = "BT /F1 24 Tf 72 700 Td (" + pages[static_cast<std::size_t>(k)] + ") Tj ET";
    if (lock) {
      // Each stream has its own key: the file key, three bytes of the object number and two of the
      // generation, lowest byte first, hashed and cut to 5 + 5 = 10 bytes. The third number byte
      // is fixed at zero, which holds for object numbers below 65536, and the generation is 0 as
      // in the "0 obj" lines.
      std::string obj_key = file_key;
      obj_key += static_cast<char>(content & 255);
      obj_key += static_cast<char>((content >> 8) & 255);
      obj_key += '\0';
      // Built by count because a "\0\0" literal would be read as an empty string and append
      // nothing.
      obj_key += std::string(2, '\0');
      stream = Rc4(Md5(obj_key).substr(0, 10), stream);
    }
    // The length is taken after encryption from the bytes really written; RC4 leaves it unchanged.
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Pushed last, so that objects.size() is its number when the trailer refers to it. /O and /U are
  // written in hex because their raw bytes could include parentheses or backslashes.
  if (lock)
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + Hex(o) + "> /U <" + Hex(u) + "> /P -4 >>");

  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is noted before the object is appended, since the cross-reference table must
    // point at the first byte of "1 0 obj". The header line takes 9 bytes, so the first offset is
    // 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // The count is one more than the number of objects, because entry 0 is the head of the list of
  // free entries and stands for no object.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    // Entries in this table have a fixed width of 20 bytes, so the offset is filled up to ten
    // digits: 9 becomes "0000000009". The space before the line break is part of the 20.
    std::string digits = std::to_string(off);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  // The first /ID value must be the very bytes hashed into the file key above; a reader takes them
  // from here to derive the key again.
  if (lock) pdf += " /Encrypt " + std::to_string(objects.size()) + " 0 R /ID [<" + Hex(id) + "> <" + Hex(id) + ">]";
  pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// ---- the folder of each test ----

class HelpDoc : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // afterwards holds the name of the new folder.
    std::string pattern = (fs::temp_directory_path() / "morvane-help-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The hook set by the gate test refers to local variables of that test, so it must not stay in
    // place for the next one.
    SetHelpFileReadHook({});
    // With an error_code a failed removal is not thrown out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& rel) const { return (dir_ / rel).string(); }
  // Missing parent folders are made first, so tests can write "sub/deep/x" directly. Binary mode
  // keeps "\r\n" as given, and the temporary stream closes at the end of its statement, so the
  // content is on disk before a loader reads it.
  void Write(const std::string& rel, const std::string& content) const {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << content;
  }
  LoadResult LoadFolder(std::initializer_list<LoaderOption> more = {}) const {
    DocumentLoader loader = NewDocumentLoader(LoaderType::Folder, {WithFolderPath(dir_.string())});
    // The extra options are applied after the folder path and in the order given, before Load
    // runs.
    for (const auto& apply : more) apply(loader);
    return loader.Load();
  }

  fs::path dir_;
};

// Each document is followed by a bar, so one comparison checks number, order and content together;
// an empty document would still show as a bar.
std::string Text(const LoadResult& r) {
  std::string out;
  for (const auto& d : r.Documents) out += d.PageContent + "|";
  return out;
}

// Joins the folder's own error with those of its files, for use in failure messages.
std::string Errors(const LoadResult& r) {
  std::string out = r.Err ? r.Err.message() : "";
  if (r.FileErrors)
    for (const auto& e : r.FileErrors->AllErrors()) out += e + "\n";
  return out;
}

TEST(HelpDocKind, FromTheExtension) {
  struct Case {
    const char* path;
    LoaderType kind;
  };
  // Letter case doesn't matter and an unknown or absent extension falls back to Text. The two
  // "dir.pdf" rows show that a dot in a folder name is no extension, with a slash or a backslash
  // as the separator.
  const Case cases[] = {
      {"a.csv", LoaderType::CSV},        {"A.PDF", LoaderType::PDF},
      {"x.htm", LoaderType::HTML},       {"x.HTML", LoaderType::HTML},
      {"r.md", LoaderType::Markdown},    {"b.MARKDOWN", LoaderType::Markdown},
      {"c.txt", LoaderType::Text},       {"d.bin", LoaderType::Text},
      {"noext", LoaderType::Text},       {"dir.pdf/readme", LoaderType::Text},
      {"dir.pdf\\readme", LoaderType::Text}, {"help/sub/guide.Md", LoaderType::Markdown},
  };
  for (const auto& c : cases) EXPECT_EQ(LoaderTypeOf(c.path), c.kind) << c.path;
}

TEST(HelpDocKind, LoadersWithoutTheirInput) {
  struct Case {
    LoaderType kind;
    const char* error;
  };
  const Case cases[] = {
      {LoaderType::CSV, "reader is required for CSV loader"},
      {LoaderType::PDF, "readerAt is required for PDF loader"},
      {LoaderType::HTML, "reader is required for HTML loader"},
      {LoaderType::Text, "reader is required for Text loader"},
      {LoaderType::Markdown, "file path is required for Markdown loader"},
      {LoaderType::Folder, "folder path is required for folder loader"},
      {LoaderType::Auto, "unsupported loader type"},
  };
  // A loader made without its input still comes into being; the failure appears in Err once Load
  // runs. Auto stands in this table because it has no folder path here, while
  // SubFoldersAndPatterns gives it one.
  for (const auto& c : cases) {
    LoadResult r = NewDocumentLoader(c.kind).Load();
    EXPECT_EQ(r.Err.message(), c.error);
    EXPECT_TRUE(r.Documents.empty());
  }
  EXPECT_EQ(LoadError{}.Error(), "no errors");
  // Error() gives only the first text, AllErrors() the whole list. The extra parentheses keep the
  // macro from taking the comma between the braces as the start of another argument.
  EXPECT_EQ((LoadError{{"first", "second"}}.Error()), "first");
}

TEST_F(HelpDoc, EveryKindOfAFolderInTheWalksOrder) {
  // The names sort in the order they are written here, so the indexes used below follow from them:
  // four single documents, two PDF pages, one HTML page and three CSV rows, ten in all.
  Write("a.md", "# Start\n\nRead *this*.\n");
  Write("b.MARKDOWN", "More markdown");
  Write("c.txt", "plain text\nline two");
  Write("d.bin", "bytes read as text");
  Write("doc.pdf", MakePdf({"First page words", "Second page words"}));
  Write("page.html",
        "<html><head><title>Guide</title><style>p{color:red}</style><script>var x = 1;</script></head>"
        "<body><h1>Welcome</h1><p>Hello,\n   <b>world</b>!</p><p>Second &amp; last</p></body></html>");
  // One table covers a CRLF line end, doubled quotes, a comma and a line break inside quotes, and
  // an empty last field.
  Write("rows.csv", "name,age,note\r\nAnn,31,\"likes \"\"tea\"\", cake\"\nBob,42,\"two\nlines\"\nCid,7,\n");

  LoadResult r = LoadFolder();
  ASSERT_FALSE(r.Err) << r.Err.message();
  ASSERT_FALSE(r.FileErrors) << Errors(r);
  ASSERT_EQ(r.Documents.size(), 10u) << Text(r);
  const auto& d = r.Documents;

  // Markdown stays as written, markup included, and carries its path as "source"; the plain text
  // file c.txt has no metadata at all.
  EXPECT_EQ(d[0].PageContent, "# Start\n\nRead *this*.\n");
  EXPECT_EQ(d[0].Metadata.at("source").as_string(), Path("a.md"));
  EXPECT_EQ(d[1].PageContent, "More markdown");
  EXPECT_EQ(d[1].Metadata.at("source").as_string(), Path("b.MARKDOWN"));
  EXPECT_EQ(d[2].PageContent, "plain text\nline two");
  EXPECT_TRUE(d[2].Metadata.empty());
  EXPECT_EQ(d[3].PageContent, "bytes read as text");

  // Only the words are looked for, so white space that text extraction puts around them doesn't
  // matter.
  EXPECT_NE(d[4].PageContent.find("First page words"), std::string::npos) << d[4].PageContent;
  EXPECT_NE(d[5].PageContent.find("Second page words"), std::string::npos) << d[5].PageContent;
  EXPECT_EQ(d[4].Metadata.at("page").as_int64(), 1);
  EXPECT_EQ(d[5].Metadata.at("page").as_int64(), 2);
  EXPECT_EQ(d[5].Metadata.at("total_pages").as_int64(), 2);

  // Title, style and script leave no trace. The line break with its three spaces becomes one
  // space, "&amp;" becomes "&", and the heading and the paragraphs are joined by single spaces.
  EXPECT_EQ(d[6].PageContent, "Welcome Hello, world! Second & last");

  EXPECT_EQ(d[7].PageContent, "name: Ann\nage: 31\nnote: likes \"tea\", cake");
  EXPECT_EQ(d[8].PageContent, "name: Bob\nage: 42\nnote: two\nlines");
  EXPECT_EQ(d[9].PageContent, "name: Cid\nage: 7\nnote: ");
  // Rows count from 1 without the header, and by record, not by line: Bob's quoted line break
  // doesn't move Cid from row 3.
  EXPECT_EQ(d[7].Metadata.at("row").as_int64(), 1);
  EXPECT_EQ(d[9].Metadata.at("row").as_int64(), 3);
}

TEST_F(HelpDoc, CsvColumnsAndOptionsOfTheWrongType) {
  const std::string csv = "name,age,city\nAnn,31,Oslo\nBob,42,Rome\nCid,7,Lima\n";
  std::istringstream in(csv);
  LoadResult limited =
      NewDocumentLoader(LoaderType::CSV, {WithReader(in), WithOption("csv_columns", boost::json::array{"city", "name"})})
          .Load();
  ASSERT_FALSE(limited.Err) << limited.Err.message();
  // The option picks columns but doesn't order them: "city", "name" was asked for, and the output
  // keeps the header's order with name first.
  EXPECT_EQ(Text(limited), "name: Ann\ncity: Oslo|name: Bob\ncity: Rome|name: Cid\ncity: Lima|");

  // Options reach every file of a folder; a wrong type fails only the files
  // of the kind that reads it.
  Write("people.csv", csv);
  Write("guide.pdf", MakePdf({"Guide text"}));
  Write("notes.txt", "still loaded");
  LoadResult bad_columns = LoadFolder({WithOption("csv_columns", "name")});
  ASSERT_TRUE(bad_columns.FileErrors);
  EXPECT_EQ(bad_columns.FileErrors->AllErrors(),
            std::vector<std::string>{Path("people.csv") + ": csv_columns must be a list of texts"});
  // The PDF page and the text file remain, since neither loader reads csv_columns.
  EXPECT_EQ(bad_columns.Documents.size(), 2u) << Text(bad_columns);

  // A single number among the names spoils the whole list; the valid "name" isn't used on its own.
  LoadResult bad_mixed = LoadFolder({WithOption("csv_columns", boost::json::array{"name", 3})});
  ASSERT_TRUE(bad_mixed.FileErrors);
  EXPECT_EQ(bad_mixed.FileErrors->Error(), Path("people.csv") + ": csv_columns must be a list of texts");

  // The mirror case: now the PDF fails and the CSV rows load, because the CSV loader doesn't look
  // at pdf_password.
  LoadResult bad_password = LoadFolder({WithOption("pdf_password", 5)});
  ASSERT_TRUE(bad_password.FileErrors);
  EXPECT_EQ(bad_password.FileErrors->Error(), Path("guide.pdf") + ": pdf_password must be a text");
  EXPECT_EQ(Text(bad_password), "still loaded|name: Ann\nage: 31\ncity: Oslo|name: Bob\nage: 42\ncity: Rome|"
                                "name: Cid\nage: 7\ncity: Lima|");

  LoadResult good = LoadFolder({WithOption("csv_columns", boost::json::array{"age"}), WithOption("encoding", "utf-8")});
  EXPECT_FALSE(good.FileErrors) << Errors(good);
  // One PDF page, one text file and three rows; choosing columns changes the content of the rows,
  // not their number.
  EXPECT_EQ(good.Documents.size(), 5u);
}

TEST_F(HelpDoc, FilesThatCannotBeParsedAreThatFilesErrors) {
  // The leading letters fix the walk order, and with it the indexes of the errors checked below.
  Write("a_ragged.csv", "a,b\n1,2\n3\n");
  Write("b_quote.csv", "a,b\n1,x\"y\n");
  Write("c_open.csv", "a,b\n1,\"never closed\n");
  Write("d_broken.pdf", "%PDF-1.4 this is no PDF");
  // A header without rows is valid: it gives neither a document nor an error, which is why only
  // four errors are expected from five files without documents.
  Write("e_header_only.csv", "a,b\n");
  Write("f_fine.md", "fine");
  LoadResult r = LoadFolder();
  // Err stays unset, because broken files are reported in FileErrors and the folder load itself
  // succeeds.
  ASSERT_FALSE(r.Err);
  ASSERT_TRUE(r.FileErrors);
  const auto& e = r.FileErrors->AllErrors();
  ASSERT_EQ(e.size(), 4u) << Errors(r);
  EXPECT_EQ(e[0], Path("a_ragged.csv") + ": record on line 3: wrong number of fields");
  EXPECT_EQ(e[1], Path("b_quote.csv") + ": record on line 2: bare \" in unquoted field");
  EXPECT_EQ(e[2], Path("c_open.csv") + ": record on line 2: quoted field is not closed");
  EXPECT_EQ(e[3], Path("d_broken.pdf") + ": not a readable PDF file");
  EXPECT_EQ(Text(r), "fine|");
}

TEST_F(HelpDoc, EncryptedPdfOpensWithItsPassword) {
  // The two passwords differ, so the test shows that the user's password is enough to open the
  // file.
  PdfLock lock{"secret", "owner-secret"};
  Write("locked.pdf", MakePdf({"Hidden words"}, &lock));

  LoadResult opened = LoadFolder({WithOption("pdf_password", "secret")});
  ASSERT_FALSE(opened.FileErrors) << Errors(opened);
  ASSERT_EQ(opened.Documents.size(), 1u);
  EXPECT_NE(opened.Documents[0].PageContent.find("Hidden words"), std::string::npos) << opened.Documents[0].PageContent;

  LoadResult none = LoadFolder();
  ASSERT_TRUE(none.FileErrors);
  // A missing password and a wrong one give different messages, so whoever reads the log can tell
  // an unset option from a mistaken one.
  EXPECT_EQ(none.FileErrors->Error(), Path("locked.pdf") + ": the PDF file is encrypted and no pdf_password is set");
  LoadResult wrong = LoadFolder({WithOption("pdf_password", "guess")});
  ASSERT_TRUE(wrong.FileErrors);
  EXPECT_EQ(wrong.FileErrors->Error(), Path("locked.pdf") + ": pdf_password does not open the PDF file");

  // A stream of known size reads the same way.
  std::ifstream in(Path("locked.pdf"), std::ios::binary);
  auto size = static_cast<std::int64_t>(fs::file_size(Path("locked.pdf")));
  LoadResult direct =
      NewDocumentLoader(LoaderType::PDF, {WithReaderAt(in, size), WithOption("pdf_password", "secret")}).Load();
  // Here the failure would be in Err and not in FileErrors, since a single loader has no list of
  // files to report on.
  ASSERT_FALSE(direct.Err) << direct.Err.message();
  EXPECT_EQ(direct.Documents.size(), 1u);
}

TEST_F(HelpDoc, SubFoldersAndPatterns) {
  Write("top.md", "top");
  Write("notes.txt", "notes");
  Write("sub/inner.txt", "inner");
  Write("sub/deep/deeper.md", "deeper");
  Write("sub/deep/skip.csv", "k\nv\n");
  Write("z_last.txt", "last");

  // Sub-folders are walked where they stand in the lexical order.
  EXPECT_EQ(Text(LoadFolder()), "notes|deeper|k: v|inner|top|last|");
  // Without recursion only the three files at the top are left, still in lexical order.
  EXPECT_EQ(Text(LoadFolder({WithRecursive(false)})), "notes|top|last|");
  // Patterns are matched against the file name alone: "*.md" finds sub/deep/deeper.md although no
  // pattern names a folder.
  EXPECT_EQ(Text(LoadFolder({WithFilePatterns({"*.md"})})), "deeper|top|");
  // A file is taken when one of the patterns fits. The order comes from the walk and not from the
  // list, so "*.md", given last, still supplies the first document.
  EXPECT_EQ(Text(LoadFolder({WithFilePatterns({"inn?r.*", "[st]*.csv", "*.md"})})), "deeper|k: v|inner|top|");
  // "[!nz]" rules out names starting with n or z, and so both text files at the top; the next line
  // rules out only t and keeps them.
  EXPECT_EQ(Text(LoadFolder({WithFilePatterns({"[!nz]*.txt"}), WithRecursive(false)})), "");
  EXPECT_EQ(Text(LoadFolder({WithFilePatterns({"[!t]*.txt"}), WithRecursive(false)})), "notes|last|");
  // Patterns that fit no file give an empty result.
  EXPECT_EQ(Text(LoadFolder({WithFilePatterns({"*.pdf"})})), "");

  // An Auto loader with a folder path loads the folder.
  EXPECT_EQ(NewDocumentLoader(LoaderType::Auto, {WithFolderPath(dir_.string()), WithRecursive(false)}).Load().Documents.size(),
            3u);
}

TEST_F(HelpDoc, LinksAreNotFollowedOutOfTheFolder) {
  // This folder lies beside the test's own, so TearDown doesn't reach it and the test has to
  // remove it itself.
  fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside / "tree");
  std::ofstream(outside / "secret.txt") << "outside text";
  std::ofstream(outside / "tree" / "more.txt") << "outside tree";
  Write("help/a_real.txt", "real");
  Write("help/sub/target.md", "inner target");
  // A relative target counts from the folder of the link, so this one leads to help/sub/target.md.
  fs::create_symlink("sub/target.md", Path("help/b_inner_link.md"));
  fs::create_symlink(outside / "secret.txt", Path("help/c_outside.txt"));
  fs::create_symlink(outside / "tree", Path("help/d_outside_dir"));
  fs::create_symlink(Path("help/sub"), Path("help/e_inner_dir"));
  fs::create_symlink(Path("help/missing.txt"), Path("help/f_dangling.txt"));

  LoadResult r = NewDocumentLoader(LoaderType::Folder, {WithFolderPath(Path("help"))}).Load();
  // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
  // the folder behind.
  fs::remove_all(outside);
  // The inner target appears twice: through its file link and through the real sub-folder. The
  // linked folders add nothing, whether they lead inside or outside, and they cause no error
  // either.
  EXPECT_EQ(Text(r), "real|inner target|inner target|");
  ASSERT_TRUE(r.FileErrors);
  const auto& e = r.FileErrors->AllErrors();
  ASSERT_EQ(e.size(), 2u) << Errors(r);
  EXPECT_EQ(e[0], Path("help/c_outside.txt") + ": the link leads outside the folder");
  // Only the start is compared, since the rest of the message for a dangling link isn't fixed by
  // this test.
  EXPECT_EQ(e[1].rfind(Path("help/f_dangling.txt") + ": ", 0), 0u) << e[1];
}

TEST_F(HelpDoc, AtMostTenFilesAreReadAtOnce) {
  // Eleven is one more than the gate admits, the smallest number that can show it holding a file
  // back.
  for (int i = 0; i < 11; ++i) {
    std::string name = "f";
    // Starting at 10 gives the names f10 to f20, all of one length, so lexical order equals
    // numeric order; f1, f10, f2 would upset the check at the end.
    name += std::to_string(10 + i);
    name += ".txt";
    Write(name, std::string("file ").append(std::to_string(i)));
  }
  std::mutex mu;
  std::condition_variable cv;
  int now = 0;
  int entered = 0;
  int most = 0;
  // Every read waits until ten are in (or a while has passed), so that an
  // eleventh would be seen if the gate let it in.
  SetHelpFileReadHook([&](const std::string&) {
    // The hook runs on several reading threads at once, so the mutex guards all three counters.
    // The waits below release it, which lets the other threads come in and be counted.
    std::unique_lock<std::mutex> lock(mu);
    ++entered;
    most = std::max(most, ++now);
    cv.notify_all();
    // The eleventh file gets in only after others have left and might not see ten inside again;
    // entered == 11 lets it go on without sitting out the three seconds.
    cv.wait_for(lock, std::chrono::seconds(3), [&] { return now >= 10 || entered == 11; });
    // Holds the ten inside for another 100 ms. If the gate let an eleventh through, now would
    // reach 11 in this time and most would record it.
    cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return now > 10; });
    --now;
  });
  LoadResult r = LoadFolder();
  // Exactly ten: less would mean the files aren't read side by side as far as allowed, more that
  // the gate leaks.
  EXPECT_EQ(most, 10);
  ASSERT_EQ(r.Documents.size(), 11u);
  EXPECT_FALSE(r.FileErrors);
  // The documents stand in the order of the names, although the threads may finish in another
  // order.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(r.Documents[static_cast<std::size_t>(i)].PageContent, "file " + std::to_string(i));
}

class HelpDocLog : public HelpDoc {
 protected:
  std::string InitAndCapture(const std::string& folder) {
    // The order matters: output is captured before the new logger is made, Sync comes before the
    // captured text is fetched so that pending lines are in it, and the former logger is put back
    // at the end for the other tests.
    auto saved = GlobalLogger;
    ::testing::internal::CaptureStdout();
    GlobalLogger = std::make_shared<AppLogger>(AppLog{}, std::string());
    InitAiDoc(folder);
    GlobalLogger->Sync();
    std::string out = ::testing::internal::GetCapturedStdout();
    GlobalLogger = saved;
    return out;
  }
  static bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }
};

TEST_F(HelpDocLog, InitAiDocLogsWhatItLoaded) {
  // The folder doesn't exist yet. Its error is logged, the closing line with the count still
  // follows, and the list of documents is empty.
  std::string out = InitAndCapture(Path("empty"));
  EXPECT_TRUE(Has(out, "folderLoader.Load err:" + Path("empty") + ": No such file or directory")) << out;
  EXPECT_TRUE(Has(out, "Loaded 0 documents from folder")) << out;
  EXPECT_TRUE(HelpDocuments().empty());

  // The same path as an existing but empty folder: no error line this time, only the count.
  fs::create_directories(Path("empty"));
  out = InitAndCapture(Path("empty"));
  EXPECT_FALSE(Has(out, "folderLoader")) << out;
  EXPECT_FALSE(Has(out, "errors")) << out;
  EXPECT_TRUE(Has(out, "Loaded 0 documents from folder")) << out;

  // Two files that load and two broken ones, so that the summary, the line for each error and the
  // closing count can be checked in one run.
  Write("help/a.md", "alpha");
  Write("help/b.csv", "x\n\"broken\n");
  Write("help/c.csv", "x,y\n1\n");
  Write("help/sub/d.txt", "delta");
  out = InitAndCapture(Path("help"));
  EXPECT_TRUE(Has(out, "Loaded 2 documents with 2 errors")) << out;
  EXPECT_TRUE(Has(out, "Error: " + Path("help/b.csv") + ": record on line 2: quoted field is not closed")) << out;
  EXPECT_TRUE(Has(out, "Error: " + Path("help/c.csv") + ": record on line 2: wrong number of fields")) << out;
  EXPECT_TRUE(Has(out, "Loaded 2 documents from folder")) << out;
  // The loaded documents are kept for later callers; the files that failed leave no gaps in the
  // list.
  ASSERT_EQ(HelpDocuments().size(), 2u);
  EXPECT_EQ(HelpDocuments()[0].PageContent, "alpha");
  EXPECT_EQ(HelpDocuments()[1].PageContent, "delta");

  // A later load replaces the list.
  out = InitAndCapture(Path("empty"));
  // The two documents of the run before are gone, although the empty folder supplied nothing to
  // put in their place.
  EXPECT_TRUE(HelpDocuments().empty());
}

}  // namespace
}  // namespace morvane::service::ai::help
