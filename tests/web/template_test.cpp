/*
 * Checks template rendering from strings and from a folder: escaping, sections, chosen delimiters,
 * lookup by file name, reload, and the exceptions for unclosed sections and unknown names.
 */
#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "web/template.hpp"

namespace {

TEST(TemplateTest, RendersWithOwnDelimitersAndEscapes) {
  boost::json::value data = {{"title", "<b>Notice</b>"},
                             {"items", boost::json::array{{{"name", "a"}}, {{"name", "b"}}}},
                             {"count", 2},
                             {"link", nullptr}};
  // The title comes out escaped, then raw through the & tag. The null link counts as false, so its
  // inverted section prints "none".
  EXPECT_EQ(web::RenderTemplate("{%title%}|{%&title%}|{%#items%}{%name%};{%/items%}|{%count%}|{%^link%}none{%/link%}",
                                data, "{%", "%}"),
            "&lt;b&gt;Notice&lt;/b&gt;|<b>Notice</b>|a;b;|2|none");
  EXPECT_EQ(web::RenderTemplate("Dear {{DisplayName}}", {{"DisplayName", "Ann"}}), "Dear Ann");
  EXPECT_THROW(web::RenderTemplate("{{#open}}never closed", boost::json::object{}), std::runtime_error);
}

TEST(TemplateTest, LoadsAFolderByFileNameAndRefusesBadTemplates) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("mv-tpl-" + std::to_string(::getpid()));
  fs::create_directories(dir / "mail");
  std::ofstream(dir / "info.html") << "<h1>{%title%}</h1>";
  std::ofstream(dir / "mail" / "IssueAdd.html") << "{%user%} added an issue";
  // The expected count of 2 leaves this file out, so its unclosed tag does no harm.
  std::ofstream(dir / "notes.txt") << "{%ignored";
  web::TemplateSet set("{%", "%}");
  EXPECT_EQ(set.LoadFolder(dir.string()), 2u);
  EXPECT_TRUE(set.Has("IssueAdd.html"));
  EXPECT_EQ(set.Render("info.html", {{"title", "Hi"}}), "<h1>Hi</h1>");
  EXPECT_THROW(set.Render("missing.html", boost::json::object{}), std::runtime_error);
  // In reload mode a changed file is read again at the next render.
  set.SetReload(true);
  // The temporary stream closes at the end of the statement, so the new text is on disk before
  // Render reads it.
  std::ofstream(dir / "info.html") << "<h2>{%title%}</h2>";
  EXPECT_EQ(set.Render("info.html", {{"title", "Hi"}}), "<h2>Hi</h2>");

  // Written only now, because the first LoadFolder has to succeed.
  std::ofstream(dir / "broken.html") << "{%#section%}";
  web::TemplateSet strict("{%", "%}");
  EXPECT_THROW(strict.LoadFolder(dir.string()), std::runtime_error);
  fs::remove_all(dir);
}

}  // namespace
