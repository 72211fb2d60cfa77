// 发现: the categories of a Legado source of the shipped collection, its books page by page from
// the demo library's Legado site on loopback, and a book opened in the chapter window.

#include <QListWidget>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "demo/legado_pages.h"
#include "demo/legado_site.h"
#include "sources/legado_runtime.h"
#include "sources/source_table.h"
#include "ui/chapter_window.h"
#include "ui/explore_window.h"
#include "ui/qt_text.h"
#include "ui/source_manager_window.h"
#include "ui_test_support.h"

namespace tovani::ui::test {
namespace {

TEST(ExploreWindowTest, CategoriesPagesAndABook) {
    std::string error;
    auto site =
        demo::LegadoSite::start({.free_port = true, .library = {.scale_chapters = 30}}, &error);
    ASSERT_NE(site, nullptr) << error;
    StateOnDemo env;
    RecordingPrompter prompter;
    std::ifstream in(std::string(TOVANI_DOCS_LEGADO) + "/demo-sources.json", std::ios::binary);
    const std::string collection((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(collection.empty());
    LegadoStore store(legado_store_folder());
    ASSERT_TRUE(store.import(demo::legado_collection_at(collection, site->root()), nullptr).ok());
    reload_legado_sources(*env.state);
    const BookSource* source = env.state->sources.find(101); // the default-syntax layout
    ASSERT_NE(source, nullptr);

    auto* explore = new ExploreWindow(*env.state, prompter, *source); // delete_windows() ends it
    ExploreWindow& window = *explore;
    QSignalSpy loaded(&window, &ExploreWindow::loaded);
    ASSERT_TRUE(wait_until([&] { return loaded.count() == 1; }, 10000));
    ASSERT_EQ(window.categories()->count(), 2) << window.status().toStdString();
    EXPECT_EQ(window.categories()->item(1)->text(), QStringLiteral("完结"));

    // Every finished book of the library, page by page, each row once.
    int finished = 0;
    for (const demo::DemoBook& b : site->library().books()) {
        finished += !b.generated && b.status == "已完结" ? 1 : 0;
    }
    QStringList seen;
    window.open_category(1);
    for (int page = 1; page < 20; ++page) {
        ASSERT_TRUE(wait_until([&] { return loaded.count() == page + 1; }, 10000));
        EXPECT_EQ(window.page(), page);
        if (window.books()->topLevelItemCount() == 0) {
            break;
        }
        EXPECT_LE(window.books()->topLevelItemCount(), demo::legado_explore_page_size);
        for (int row = 0; row < window.books()->topLevelItemCount(); ++row) {
            seen << window.books()->topLevelItem(row)->text(1);
        }
        window.next_page();
    }
    EXPECT_EQ(seen.size(), finished);
    EXPECT_EQ(seen.removeDuplicates(), 0);

    // A book of the first page opens in the chapter window with its chapters.
    window.open_category(1, 1);
    ASSERT_TRUE(wait_until([&] { return !window.is_busy() && window.books()->topLevelItemCount(); },
                           10000));
    window.books()->setCurrentItem(window.books()->topLevelItem(0));
    QSignalSpy opened(&window, &ExploreWindow::chapter_window_opened);
    window.open_book();
    ASSERT_EQ(opened.count(), 1);
    auto* chapters = opened.at(0).at(0).value<ChapterWindow*>();
    ASSERT_TRUE(wait_until([&] { return !chapters->is_loading(); }, 10000));
    EXPECT_GT(chapters->row_count(), 0);
    EXPECT_EQ(q(chapters->book_name()), window.books()->topLevelItem(0)->text(1));
    chapters->close();
    delete_windows();
}

} // namespace
} // namespace tovani::ui::test
