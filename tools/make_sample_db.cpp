// Builds the sample database shipped beside the application from its SQL
// text:  make_sample_db resources/sample.sql OUT/sample.db
// The file is written under a temporary name and renamed into place, so an
// interrupted build never leaves half a sample behind.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SQL_FILE OUT_DB\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string sql = "BEGIN;\n" + text.str() + "\nCOMMIT;\nVACUUM;";

    std::string out = argv[2];
    std::string part = out + ".part";
    std::remove(part.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(part.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot create %s: %s\n", part.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        sqlite3_close(db);
        std::remove(part.c_str());
        return 1;
    }
    sqlite3_close(db);
    if (std::rename(part.c_str(), out.c_str()) != 0) {
        std::perror("rename");
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
