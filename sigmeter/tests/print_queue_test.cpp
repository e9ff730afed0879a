// "Печать" to a real print queue: a CUPS scheduler of the test's own (an unprivileged cupsd on a
// loopback port, from a temporary configuration, with one file-backed queue as its default) takes
// the meter's job; the job's document is one page, and it shows the dialog with its lines-mode
// results as the snapshot saved with it does.
#include <gtest/gtest.h>

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/ui/qt/qt_backend.h"
#include "sigmeter/Capp01App.h"
#include "sigmeter/tests/lines_picture.h"
#include "tests/tied_child.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";

int FreeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool Accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        for (char buffer[256]; fgets(buffer, sizeof buffer, p);)
            text += buffer;
        pclose(p);
    }
    return text;
}

// A PostScript printer description of the fewest words: A4 and a filter that hands PDF on as it is.
constexpr const char* kPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "METER.PPD"
*Manufacturer: "Test"
*Product: "(Meter queue)"
*ModelName: "Meter queue"
*ShortNickName: "Meter queue"
*NickName: "Meter queue"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 passthrough"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 36 577 806"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
)ppd";

// A CUPS scheduler in the foreground under a directory of its own, listening on loopback only,
// whose default queue "meter" writes each job's document into out/meter.prn (the scheduler's file
// device, behind a filter that passes the PDF on unchanged).
class PrintServer {
  public:
    PrintServer() {
        // In /tmp, not the suite's own temporary folder: the scheduler runs its filters as another
        // user, who must reach the folder.
        char name[] = "/tmp/zel-cups-XXXXXX";
        if (mkdtemp(name))
            dir_ = name;
    }
    ~PrintServer() {
        Stop();
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }

    // Empty when it runs, else why not.
    std::string Start() {
        if (access(kCupsd, X_OK) != 0)
            return std::string(kCupsd) + " is not installed (scripts/install-deps)";
        if (dir_.empty())
            return "no temporary folder";
        for (const char* d : {"conf/ppd", "spool/tmp", "state", "cache", "log", "out", "bin/filter"})
            fs::create_directories(dir_ / d);
        // The filters run as the scheduler's user, or as "lp" when it runs as root: they read the
        // spool and write the output.
        using fs::perms;
        const perms open = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                           perms::others_exec;
        for (const char* d : {"", "bin", "bin/filter", "spool"})
            fs::permissions(dir_ / d, open);
        for (const char* d : {"spool/tmp", "out"})
            fs::permissions(dir_ / d, perms::all | perms::sticky_bit);
        for (const char* d : {"daemon", "backend", "notifier"})
            fs::create_directory_symlink(fs::path("/usr/lib/cups") / d, dir_ / "bin" / d);
        std::ofstream(dir_ / "bin/filter/passthrough") << "#!/bin/sh\nexec cat \"$6\"\n";
        fs::permissions(dir_ / "bin/filter/passthrough", open);
        std::ofstream(dir_ / "conf/ppd/meter.ppd") << kPpd;
        port_ = FreeLoopbackPort();
        std::ofstream(dir_ / "conf/cupsd.conf") << "LogLevel debug\n"
                                                << "Listen 127.0.0.1:" << port_ << "\n"
                                                << "Browsing No\nWebInterface No\nDefaultAuthType None\n"
                                                << "<Location />\nOrder allow,deny\nAllow from 127.0.0.1\n</Location>\n"
                                                << "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n"
                                                << "</Policy>\n";
        std::ofstream files(dir_ / "conf/cups-files.conf");
        files << "FileDevice Yes\n"
              << "ServerRoot " << (dir_ / "conf").string() << "\n"
              << "ServerBin " << (dir_ / "bin").string() << "\n"
              << "RequestRoot " << (dir_ / "spool").string() << "\n"
              << "TempDir " << (dir_ / "spool/tmp").string() << "\n"
              << "StateDir " << (dir_ / "state").string() << "\n"
              << "CacheDir " << (dir_ / "cache").string() << "\n"
              << "AccessLog " << (dir_ / "log/access_log").string() << "\n"
              << "ErrorLog " << (dir_ / "log/error_log").string() << "\n"
              << "PageLog " << (dir_ / "log/page_log").string() << "\n"
              << "DataDir /usr/share/cups\n";
        if (const passwd* me = getpwuid(getuid()); getuid() != 0 && me)
            files << "User " << me->pw_name << "\n";
        files.close();
        std::ofstream(dir_ / "conf/printers.conf") << "<DefaultPrinter meter>\nInfo The meter's test queue\n"
                                                   << "DeviceURI file://" << Document().string() << "\n"
                                                   << "State Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n";
        const std::string conf = (dir_ / "conf/cupsd.conf").string();
        const std::string filesConf = (dir_ / "conf/cups-files.conf").string();
        const char* argv[] = {kCupsd, "-f", "-c", conf.c_str(), "-s", filesConf.c_str(), nullptr};
        if (const int error = zel::test::startTied(pid_, argv); error != 0) {
            pid_ = -1;
            return std::string("cupsd cannot start: ") + std::strerror(error);
        }
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            if (Accepts(port_))
                return {};
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return "cupsd ended at start: " + Log();
            }
            std::this_thread::sleep_for(50ms);
        }
        return "cupsd does not answer: " + Log();
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    fs::path Document() const { return dir_ / "out/meter.prn"; }
    // The jobs the scheduler has taken, as its log records them.
    int Jobs() const {
        const std::string log = Log();
        int n = 0;
        for (size_t at = 0; (at = log.find("] Queued on \"meter\"", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    std::string Log() const {
        std::ifstream in(dir_ / "log/error_log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Mean difference per channel between the page's picture (the non-white box from its top left) and
// the snapshot scaled to it.
double PageDifference(const QImage& page, const QImage& snapshot) {
    int right = 0, bottom = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.pixel(x, y) != 0xFFFFFFFFu)
                right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
    if (right < 10 || bottom < 10)
        return 255;
    int left = right, top = bottom;
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < right; ++x)
            if (page.pixel(x, y) != 0xFFFFFFFFu)
                left = std::min(left, x), top = std::min(top, y);
    const QImage box = page.copy(left, top, right - left, bottom - top);
    const QImage scaled = snapshot.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x) {
            const QRgb a = box.pixel(x, y), b = scaled.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    return sum / (3.0 * box.width() * box.height());
}

TEST(PrintQueue, PrintGoesToTheDefaultQueueAsOnePageShowingTheResults) {
    zel::os::ScopedMachineRoot root;
    PrintServer server;
    if (const std::string why = server.Start(); !why.empty())
        GTEST_SKIP() << "no print queue of our own: " << why;
    const fs::path home = root.path() / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1); // no lpoptions of the user's own; the snapshot lands here
    setenv("CUPS_SERVER", server.Address().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    zel::os::setMessageBoxHook([](const std::string&, const std::string&, uint32_t) { return 1; });

    Capp01App app;
    zel::ui::qt::QtBackend backend(app.loop());
    app.loop().setBackend(&backend);
    auto run = std::make_unique<CMeterRun>();
    zel::hw::CameraSettings camera;
    camera.syncMv = 250;
    const auto lines = sgm::test::RenderLines(camera);
    MeasureResults results;
    app.loop().after(300, [&] {
        run->dialog.GetDlgItem(1044)->control()->Click(); // "Линии"
        for (int i = 0; i < 3; ++i)
            run->store.OnGreyFrame(lines.data(), sgm::test::kLinesWidth, sgm::test::kLinesHeight);
        app.loop().after(1500, [&] { // the one-second results are in the table
            results = run->measure.GetResults();
            run->dialog.GetDlgItem(1026)->control()->Click(); // "Печать"
            run->dialog.PostMessage(0x0010 /* WM_CLOSE */);
        });
    });
    run->dialog.DoModal();
    const fs::path snapshot = run->dialog.LastSnapshot();
    run.reset();
    app.loop().setBackend(nullptr);
    zel::os::setMessageBoxHook({});
    EXPECT_GT(results.syncVolts, 0.2);

    // The job is done when the queue's file holds a whole PDF.
    std::string info;
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms)) {
        if (fs::exists(server.Document()) && fs::file_size(server.Document()) > 0) {
            info = Output("pdfinfo '" + server.Document().string() + "' 2>/dev/null");
            if (info.find("Pages:") != std::string::npos)
                break;
        }
    }
    ASSERT_NE(info.find("Pages:"), std::string::npos) << server.Log();
    EXPECT_EQ(server.Jobs(), 1);
    EXPECT_NE(server.Log().find("argv[3]=\"My Picture\""), std::string::npos) << "the job's name";
    int pages = 0;
    std::sscanf(info.c_str() + info.find("Pages:"), "Pages: %d", &pages);
    EXPECT_EQ(pages, 1) << info;
    EXPECT_NE(info.find("My Picture"), std::string::npos) << info;

    // The page shows the dialog as its snapshot holds it, the results table included.
    ASSERT_FALSE(snapshot.empty());
    const QImage shown(QString::fromStdString(snapshot.string()), "BMP");
    ASSERT_FALSE(shown.isNull());
    const fs::path page = root.path() / "page";
    ASSERT_EQ(std::system(("pdftoppm -r 60 -png -singlefile '" + server.Document().string() + "' '" +
                           page.string() + "'")
                              .c_str()),
              0);
    const QImage rendered(QString::fromStdString(page.string() + ".png"));
    ASSERT_FALSE(rendered.isNull());
    const double difference =
        PageDifference(rendered.convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));
    std::printf("page against snapshot: %.1f levels a channel\n", difference);
    EXPECT_LT(difference, 12.0);
    unsetenv("CUPS_SERVER");
}

} // namespace
