// Every text the components show to the user, in one place and in the form's language
// (Traditional Chinese). Field names are shown as the engine gives them.
#pragma once

#include "SysUtils.h"

namespace ZarnTexts {

// Leaving a changed row (the grid's clicks and arrow keys).
inline const char* const SaveQuestion = "資料已經被修改!! 是否要儲存 ??";
// The navigator's Delete.
inline const char* const DeleteQuestion = "確定要刪除資料??";
// Typing into a record another user changed. Line feed before carriage return, as the message
// has always been shown.
inline const char* const ConflictMessage =
    "要修改的這筆資料已經被其他使用者修改過了!!\n\r準備更新目前最新資料!!";

// Going to a key (Ctrl+G in the grid): the question, its prompt naming the key field, and what
// the user is told when the view is empty or holds no record with that key.
inline const char* const GoToKeyCaption = "前往資料";
inline String GoToKeyPrompt(const String& KeyField) {
    return "請輸入 " + KeyField + "：";
}
inline const char* const NoRecordsToGoTo = "目前沒有資料可以前往!!";
inline String KeyNotFound(const String& KeyField, const String& Wanted, const String& Shown) {
    return "找不到 " + KeyField + " 為 " + Wanted + " 的資料!! 目前顯示 " + KeyField + " " + Shown +
           " 的資料。";
}

} // namespace ZarnTexts
