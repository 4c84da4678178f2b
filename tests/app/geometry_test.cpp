#include "app/geometry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

#include "support/temp_home.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(WindowGeometry, DefaultPlacementCoversMostOfTheMonitorAndCentresIt) {
    struct Case {
        MonitorArea monitor;
        WindowGeometry want;
    };
    const Case cases[] = {
        {{0, 0, 1440, 900}, {1324.8, 828, 57.6, 36}},
        {{0, 0, 1280, 800}, {1177.6, 760, 51.2, 20}},
        {{0, 0, 1024, 768}, {1024, 760, 0, 4}},
        // Smaller than the comfortable size in both directions: the whole monitor.
        {{0, 0, 800, 600}, {800, 600, 0, 0}},
        // A second monitor left of the main one: centred on that monitor.
        {{-1440, 0, 1440, 900}, {1324.8, 828, -1440 + 57.6, 36}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.monitor.width) + "x" + std::to_string(c.monitor.height));
        WindowGeometry g = default_placement(c.monitor);
        // 92 % is not exact in binary: the last digits may differ.
        EXPECT_NEAR(g.w, c.want.w, 1e-9);
        EXPECT_NEAR(g.h, c.want.h, 1e-9);
        EXPECT_NEAR(g.x, c.want.x, 1e-9);
        EXPECT_NEAR(g.y, c.want.y, 1e-9);
    }
}

TEST(WindowGeometry, FileTextIsOneSortedLineWithFractionalNumbers) {
    struct Case {
        WindowGeometry g;
        const char* want;
    };
    const Case cases[] = {
        {{1280, 800, 10, 20}, R"({"h":800.0,"w":1280.0,"x":10.0,"y":20.0})"},
        {{1324.8, 828, 57.6, 36}, R"({"h":828.0,"w":1324.8,"x":57.6,"y":36.0})"},
        {{700, 500, -1440, -0.5}, R"({"h":500.0,"w":700.0,"x":-1440.0,"y":-0.5})"},
        // The shortest text that reads back exactly.
        {{1000.1, 700.25, 0.1 + 0.2, 0}, R"({"h":700.25,"w":1000.1,"x":0.30000000000000004,"y":0.0})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_json_text(c.g), c.want);
        auto back = parse_window_json(c.want);
        ASSERT_TRUE(back) << c.want;
        EXPECT_EQ(back->w, c.g.w);
        EXPECT_EQ(back->h, c.g.h);
        EXPECT_EQ(back->x, c.g.x);
        EXPECT_EQ(back->y, c.g.y);
    }
}

TEST(WindowGeometry, ReaderTakesFourNumbersOfAUsableSizeAndNothingElse) {
    struct Case {
        const char* text;
        bool usable;
    };
    const Case cases[] = {
        {R"({"h":800.0,"w":1280.0,"x":10.0,"y":20.0})", true},
        {R"({"w":1280,"h":800,"x":-1900,"y":20})", true},  // integers, any order, negative x
        {R"({"h":800,"w":1280,"x":0,"y":0,"maximized":true})", true},  // other keys ignored
        {R"({"h":500,"w":700,"x":0,"y":0})", true},  // the smallest usable size
        {R"({"h":800,"w":699,"x":0,"y":0})", false},
        {R"({"h":499,"w":1280,"x":0,"y":0})", false},
        {R"({"h":800,"w":"1280","x":0,"y":0})", false},
        {R"({"h":800,"w":1280,"x":0})", false},
        {R"({"h":800,"w":1280,"x":null,"y":0})", false},
        {R"({"h":800,"w":1280,"x":0,"y":1e999})", false},
        {R"([800,1280,0,0])", false},
        {"", false},
        {"{\"h\":800,", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_window_json(c.text).has_value(), c.usable) << c.text;

    auto g = parse_window_json(R"({"w":1280,"h":800,"x":-1900,"y":20})");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->w, 1280.0);
    EXPECT_EQ(g->h, 800.0);
    EXPECT_EQ(g->x, -1900.0);
    EXPECT_EQ(g->y, 20.0);
}

TEST(WindowGeometry, TooSmallAWindowIsNotStored) {
    EXPECT_FALSE(storable_geometry(650, 800, 0, 0));
    EXPECT_FALSE(storable_geometry(1280, 480, 0, 0));
    EXPECT_TRUE(storable_geometry(700, 500, -20, -30));
}

TEST(WindowGeometry, FileInTheDataFolderIsReplacedWholeAndReadBack) {
    testing::TempHome home;
    auto path = window_json_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, home.data_dir() / "window.json");
    EXPECT_FALSE(read_window_json(*path));  // no file yet

    ASSERT_TRUE(write_window_json(*path, {1280, 800, 10, 20}));  // creates the folder
    EXPECT_EQ(testing::read_file(*path), R"({"h":800.0,"w":1280.0,"x":10.0,"y":20.0})");
    ASSERT_TRUE(write_window_json(*path, {1000.5, 700, -5, 0}));
    EXPECT_EQ(testing::read_file(*path), R"({"h":700.0,"w":1000.5,"x":-5.0,"y":0.0})");
    auto back = read_window_json(*path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->w, 1000.5);
    EXPECT_EQ(back->x, -5.0);
    int files = 0;
    for (const auto& e : fs::directory_iterator(home.data_dir())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);  // no temporary file left

    testing::write_file(*path, "not json");
    EXPECT_FALSE(read_window_json(*path));
}

TEST(WindowGeometry, AFolderThatCannotBeCreatedLeavesNothingWritten) {
    testing::TempHome home;
    testing::write_file(home.root() / "data", "a file where the data folder should be");
    auto path = window_json_path();
    ASSERT_TRUE(path);
    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const bool written = write_window_json(*path, {1280, 800, 0, 0});
    set_log_sink(old);
    EXPECT_FALSE(written);
    EXPECT_FALSE(read_window_json(*path));
    // The failure leaves a line that says what and why.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("window placement not saved: ")) << lines[0];
    EXPECT_NE(lines[0].find("置き場所のフォルダの途中にフォルダではなくファイルがあります。"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("（Not a directory）"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace quorvane
