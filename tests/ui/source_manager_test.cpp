// 书源管理: importing a Legado collection lists its sources (with what keeps one from running),
// the search window's source box follows every change, and sources are filtered, switched
// off, trusted and removed; input that is no collection changes nothing.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "sources/legado_store.h"
#include "sources/source_table.h"
#include "ui/main_window.h"
#include "ui/source_manager_window.h"
#include "ui_test_support.h"

namespace tovani::ui::test {
namespace {

// Two sources of one group; the second needs a browser for its search page.
constexpr const char* collection = R"([
 {"bookSourceUrl": "http://127.0.0.1:1/a", "bookSourceName": "甲源", "bookSourceGroup": "测试组",
  "searchUrl": "/s?q={{key}}",
  "ruleSearch": {"bookList": "li", "name": "a@text", "bookUrl": "a@href"},
  "ruleToc": {"chapterList": "li", "chapterName": "a@text", "chapterUrl": "a@href"},
  "ruleContent": {"content": "#c@text"}},
 {"bookSourceUrl": "http://127.0.0.1:1/b", "bookSourceName": "乙源", "bookSourceGroup": "测试组",
  "searchUrl": "/s?q={{key}},{\"webView\": true}",
  "ruleSearch": {"bookList": "li", "name": "a@text", "bookUrl": "a@href"},
  "ruleToc": {"chapterList": "li", "chapterName": "a@text", "chapterUrl": "a@href"},
  "ruleContent": {"content": "#c@text"}}
])";

class SourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>(*env.state, prompter);
        window->show();
        QSignalSpy opened(window.get(), &MainWindow::source_manager_opened);
        window->manage_sources();
        ASSERT_EQ(opened.count(), 1);
        manager = qobject_cast<SourceManagerWindow*>(opened.at(0).at(0).value<QWidget*>());
        ASSERT_NE(manager, nullptr);
        box = window->findChild<QComboBox*>(QStringLiteral("组合框1"));
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override {
        window.reset();
        delete_windows();
    }

    void import(const std::string& input) {
        QSignalSpy done(manager, &SourceManagerWindow::imported);
        manager->import_input(input, QStringLiteral("测试"));
        ASSERT_TRUE(wait_until([&] { return done.count() == 1; }, 10000));
    }

    // The row of source `id`, or null.
    QTreeWidgetItem* row_of(int id) const {
        for (int i = 0; i < manager->list()->topLevelItemCount(); ++i) {
            if (manager->list()->topLevelItem(i)->text(0) == QString::number(id)) {
                return manager->list()->topLevelItem(i);
            }
        }
        return nullptr;
    }

    // Whether the store checks the certificate of source `id`'s site.
    static bool store_entry_verifies(int id) {
        const std::optional<LegadoEntry> entry = LegadoStore(legado_store_folder()).find(id);
        return entry && entry->verify_tls;
    }

    QStringList box_items() const {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            items << box->itemText(i);
        }
        return items;
    }

    StateOnDemo env;
    RecordingPrompter prompter;
    std::unique_ptr<MainWindow> window;
    SourceManagerWindow* manager = nullptr;
    QComboBox* box = nullptr;
};

TEST_F(SourceManagerTest, ImportListsSwitchesOffAndRemoves) {
    const int before = manager->list()->topLevelItemCount();
    EXPECT_EQ(before, 8); // the built-in sources
    import(collection);
    EXPECT_EQ(manager->status(), QStringLiteral("已导入 2 个书源，其中 1 个可用"));
    ASSERT_EQ(manager->list()->topLevelItemCount(), before + 2);
    QTreeWidgetItem* first = row_of(101);
    QTreeWidgetItem* second = row_of(102);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text(1), QStringLiteral("甲源"));
    EXPECT_EQ(first->text(2), QStringLiteral("测试组"));
    EXPECT_EQ(first->text(4), QStringLiteral("是"));
    EXPECT_EQ(first->text(5), QStringLiteral("是"));
    EXPECT_EQ(second->text(5), QStringLiteral("否"));
    EXPECT_TRUE(second->toolTip(1).contains(QStringLiteral("webView")))
        << second->toolTip(1).toStdString();
    // The search window offers both by name and group, before 全部书源.
    EXPECT_TRUE(box_items().contains(QStringLiteral("甲源（测试组）")))
        << box_items().join(',').toStdString();
    EXPECT_EQ(box->itemText(box->count() - 1), QStringLiteral("全部书源"));

    manager->filter()->setText(QStringLiteral("测试组"));
    EXPECT_EQ(manager->list()->topLevelItemCount(), 2);
    manager->filter()->setText(QStringLiteral("乙"));
    EXPECT_EQ(manager->list()->topLevelItemCount(), 1);
    manager->filter()->clear();

    // Switched off: still listed, gone from the search window.
    row_of(101)->setSelected(true);
    manager->set_selected_enabled(false);
    ASSERT_NE(row_of(101), nullptr);
    EXPECT_EQ(row_of(101)->text(4), QStringLiteral("否"));
    EXPECT_FALSE(box_items().contains(QStringLiteral("甲源（测试组）")));
    EXPECT_EQ(env.state->sources.find(101), nullptr);

    // A site's certificate is checked until the user says yes to trusting it; trusted, it is
    // checked again without a question.
    EXPECT_EQ(row_of(102)->text(6), QStringLiteral("检查"));
    const struct {
        std::vector<bool> answers;
        const char* shown;
    } trust_steps[] = {{{false}, "检查"}, {{true}, "信任"}, {{}, "检查"}};
    for (const auto& step : trust_steps) {
        row_of(102)->setSelected(true);
        prompter.answers.assign(step.answers.begin(), step.answers.end());
        manager->toggle_selected_trust();
        EXPECT_EQ(row_of(102)->text(6), QString::fromUtf8(step.shown)) << step.shown;
        EXPECT_EQ(store_entry_verifies(102), row_of(102)->text(6) == QStringLiteral("检查"));
    }

    // Removed after a yes.
    row_of(102)->setSelected(true);
    prompter.answers = {true};
    manager->remove_selected();
    EXPECT_EQ(row_of(102), nullptr);
    EXPECT_EQ(env.state->sources.find(102), nullptr);

    // Imported again, a source keeps its number.
    import(collection);
    ASSERT_NE(row_of(101), nullptr);
    EXPECT_EQ(row_of(101)->text(1), QStringLiteral("甲源"));
}

TEST_F(SourceManagerTest, InputThatIsNoCollectionChangesNothing) {
    const int before = manager->list()->topLevelItemCount();
    const QStringList items = box_items();
    for (const char* input : {"这不是书源", "{\"name\": 1}", "[1, 2"}) {
        SCOPED_TRACE(input);
        prompter.messages.clear();
        import(input);
        EXPECT_TRUE(manager->status().startsWith(QStringLiteral("导入失败")))
            << manager->status().toStdString();
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].icon, MessageIcon::error);
        EXPECT_EQ(manager->list()->topLevelItemCount(), before);
        EXPECT_EQ(box_items(), items);
    }
}

} // namespace
} // namespace tovani::ui::test
