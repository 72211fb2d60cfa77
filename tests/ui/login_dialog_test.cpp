// 登录 from 书源管理: the loginUi form of the shipped collection's login source against the demo
// library's Legado site on loopback. Its fields and buttons come from loginUi, a wrong password
// is refused with the site's message, the right one keeps the values for the user (0600) and
// the login header every request then carries, which the form's own button shows.

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "demo/legado_pages.h"
#include "demo/legado_site.h"
#include "script/script_engine_factory.h"
#include "sources/legado_runtime.h"
#include "sources/source_table.h"
#include "ui/login_dialog.h"
#include "ui/qt_text.h"
#include "ui/source_manager_window.h"
#include "ui_test_support.h"

namespace tovani::ui::test {
namespace {

constexpr int login_source = 111; // 演示·登录, the collection's eleventh source

class LoginDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        site =
            demo::LegadoSite::start({.free_port = true, .library = {.scale_chapters = 30}}, &error);
        ASSERT_NE(site, nullptr) << error;
        std::ifstream in(std::string(TOVANI_DOCS_LEGADO) + "/demo-sources.json", std::ios::binary);
        const std::string collection((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(collection.empty());
        LegadoStore store(legado_store_folder());
        ASSERT_TRUE(
            store.import(demo::legado_collection_at(collection, site->root()), nullptr).ok());
        // The login runs the source's script, as the program hands it the engine.
        static const auto scripts = script::make_script_engine_factory();
        env.state->scripts = scripts;
        reload_legado_sources(*env.state);
        manager = new SourceManagerWindow(*env.state, prompter); // delete_windows() ends it
        manager->show();
    }
    void TearDown() override { delete_windows(); }

    // Selects source `id` alone and presses 登录; the dialog it opened, or null.
    LoginDialog* open_login(int id) {
        manager->list()->clearSelection();
        for (int i = 0; i < manager->list()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = manager->list()->topLevelItem(i);
            item->setSelected(item->text(0) == QString::number(id));
        }
        QSignalSpy opened(manager, &SourceManagerWindow::login_dialog_opened);
        auto* press = manager->findChild<QPushButton*>(QStringLiteral("登录"));
        if (!press) {
            return nullptr;
        }
        QTest::mouseClick(press, Qt::LeftButton);
        return opened.count() == 1
                   ? qobject_cast<LoginDialog*>(opened.at(0).at(0).value<QWidget*>())
                   : nullptr;
    }

    // Presses `name` in the dialog and waits for its run to end.
    static bool press_and_wait(LoginDialog& dialog, const QString& name) {
        QPushButton* b = dialog.button(name);
        if (!b) {
            return false;
        }
        QSignalSpy done(&dialog, &LoginDialog::finished_run);
        QTest::mouseClick(b, Qt::LeftButton);
        return wait_until([&] { return done.count() == 1; }, 10000);
    }

    std::unique_ptr<demo::LegadoSite> site;
    StateOnDemo env;
    RecordingPrompter prompter;
    SourceManagerWindow* manager = nullptr;
};

TEST_F(LoginDialogTest, TheFormLogsInAndItsButtonSeesTheLogin) {
    LoginDialog* opened = open_login(login_source);
    ASSERT_NE(opened, nullptr) << manager->status().toStdString();
    LoginDialog& dialog = *opened;
    ASSERT_NE(dialog.field(QStringLiteral("账号")), nullptr);
    ASSERT_NE(dialog.field(QStringLiteral("密码")), nullptr);
    EXPECT_EQ(dialog.field(QStringLiteral("账号"))->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog.field(QStringLiteral("密码"))->echoMode(), QLineEdit::Password);
    for (const char* name : {"查看登录状态", "登录", "退出登录", "关闭"}) {
        EXPECT_NE(dialog.button(QString::fromUtf8(name)), nullptr) << name;
    }

    ASSERT_TRUE(press_and_wait(dialog, QStringLiteral("查看登录状态")));
    EXPECT_EQ(dialog.status().toStdString(), "未登录");

    QTest::keyClicks(dialog.field(QStringLiteral("账号")), from_text(demo::legado_login_user));
    QTest::keyClicks(dialog.field(QStringLiteral("密码")), QStringLiteral("wrong-password"));
    ASSERT_TRUE(press_and_wait(dialog, QStringLiteral("登录")));
    EXPECT_TRUE(dialog.status().startsWith(QStringLiteral("登录失败")))
        << dialog.status().toStdString();
    EXPECT_TRUE(dialog.status().contains(QStringLiteral("账号或密码错误")))
        << dialog.status().toStdString();
    EXPECT_FALSE(dialog.status().contains(QStringLiteral("wrong-password")));

    dialog.field(QStringLiteral("密码"))->clear();
    QTest::keyClicks(dialog.field(QStringLiteral("密码")), from_text(demo::legado_login_password));
    ASSERT_TRUE(press_and_wait(dialog, QStringLiteral("登录")));
    EXPECT_EQ(dialog.status().toStdString(), "登录成功");
    ASSERT_TRUE(press_and_wait(dialog, QStringLiteral("查看登录状态")));
    EXPECT_EQ(dialog.status().toStdString(), "已登录：reader");

    // Kept for the user only, and found by a form opened later.
    struct stat st {};
    ASSERT_EQ(stat(legado_login_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    dialog.close();
    LoginDialog* again = open_login(login_source);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->field(QStringLiteral("账号"))->text(), from_text(demo::legado_login_user));
    EXPECT_EQ(again->field(QStringLiteral("密码"))->text(), from_text(demo::legado_login_password));

    QTest::mouseClick(again->button(QStringLiteral("退出登录")), Qt::LeftButton);
    EXPECT_EQ(again->status().toStdString(), "已退出登录");
    EXPECT_TRUE(again->field(QStringLiteral("账号"))->text().isEmpty());
    ASSERT_TRUE(press_and_wait(*again, QStringLiteral("查看登录状态")));
    EXPECT_EQ(again->status().toStdString(), "未登录");
}

TEST_F(LoginDialogTest, ASourceWithoutAFormOpensNone) {
    EXPECT_EQ(open_login(101), nullptr);
    EXPECT_TRUE(manager->status().contains(QStringLiteral("没有登录表单")))
        << manager->status().toStdString();
    manager->list()->clearSelection();
    manager->log_in_selected();
    EXPECT_EQ(manager->status().toStdString(), "请选择一个导入的书源");
}

} // namespace
} // namespace tovani::ui::test
