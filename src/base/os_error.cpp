/*
 * Turns errno values into Japanese advice for the owner: os_error_text looks up a sentence through
 * os_error_sentence and falls back to the system's message when there is none.
 */
#include "base/os_error.h"

#include <cerrno>

namespace quorvane {

// The result points at a string literal, so it stays valid for the whole run and must not be
// freed.
const char* os_error_sentence(int errnum) {
    switch (errnum) {
        case ENOSPC:
        case EDQUOT:
            return "ディスクがいっぱいで書き込めません。空きを作ってから、もう一度試してください。";
        case EFBIG:
            return "ファイルが書き込める大きさの上限を超えたため書き込めません。ディスクに空きを作るか、上限を確かめてから、"
                   "もう一度試してください。";
        case EACCES:
        case EPERM:
            return "読み書きの権限がありません。ファイルかその置き場所のフォルダがほかのユーザーのものになっていないか、"
                   "権限を確かめてください。";
        case EROFS:
            return "読み取り専用のディスクのため書き込めません。書き込めるディスクに置き場所を移してから、もう一度試してください。";
        case ENOTDIR:
            return "置き場所のフォルダの途中にフォルダではなくファイルがあります。そのファイルを別の場所へ移してから、"
                   "もう一度試してください。";
        case EISDIR:
            return "ファイルの場所にフォルダがあります。そのフォルダを別の場所へ移してから、もう一度試してください。";
        case EIO:
            return "ディスクの読み書きの途中でエラーが起きました。ディスクの状態を確かめてから、もう一度試してください。";
        case EMFILE:
        case ENFILE:
        case ENOMEM:
            return "開いているファイルやメモリが足りず、続けられませんでした。ほかのアプリを閉じてから、もう一度試してください。";
        default:
            return nullptr;
    }
}

std::string os_error_text(const std::error_code& ec) {
    const std::string words = ec.message();
    // Only these two categories carry errno numbers. A value from another category could equal
    // ENOSPC by chance and would then get the disk-full sentence.
    if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return words;
    const char* sentence = os_error_sentence(ec.value());
    if (!sentence) return words;
    return std::string(sentence) + "（" + words + "）";
}

}  // namespace quorvane
