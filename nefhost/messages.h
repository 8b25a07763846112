/*
 * Defines the exception that ends a run and the texts it carries. The msg constants are complete
 * messages, while the step constants name the SDK call in progress and get the numeric status
 * appended by check_sdk_status. Both travel as a thrown Failure up to run, which prints the text
 * and returns 1; only the bad-arguments text is printed directly.
 */
#pragma once
// Every text nefhost writes to standard error; the main program shows them to
// the user behind its own prefix.

#include <stdexcept>

namespace nefhost {

// Ends the run: the text goes to standard error and the exit code is 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace msg {
// Ends in its own newline because run writes it straight to standard error; the other texts pass
// through report, which adds one.
inline constexpr char kBadArguments[] = "引数が不正です\n";
inline constexpr char kLibraryMissing[] = "Nikon SDKライブラリを読み込めません";
inline constexpr char kNoEntryPoint[] = "SDKの呼び出し口がありません";
inline constexpr char kProfilePathTooLong[] = "プロファイルのパスが長すぎます";
inline constexpr char kTempPathTooLong[] = "一時フォルダのパスが長すぎます";
// Also the answer to a known mode with the wrong argument count, such as "render" with argc 5.
inline constexpr char kUnknownMode[] = "不明な操作です";
inline constexpr char kWbZeroSize[] = "自動WB用の画像寸法が不正です";
inline constexpr char kWbBadFormat[] = "自動WB用の色形式または寸法が不正です";
inline constexpr char kWbBadResult[] = "自動WBの計算結果が不正です";
inline constexpr char kExposureOutOfRange[] = "露出補正範囲外";
inline constexpr char kDepthRefused[] = "指定したビット深度で現像できません";
inline constexpr char kUnsupportedImage[] = "未対応の画像寸法または色形式";
inline constexpr char kLengthMismatch[] = "現像データ長不一致";
inline constexpr char kCannotCreateOutput[] = "現像出力を作成できません";
inline constexpr char kCannotSaveOutput[] = "現像データの保存失敗";
// Printed for std::bad_alloc in place of what(), whose wording is left to the implementation.
inline constexpr char kOutOfMemory[] = "bad allocation";
inline constexpr char kInvalidDouble[] = "invalid stod argument";
inline constexpr char kDoubleOutOfRange[] = "stod argument out of range";
inline constexpr char kInvalidCode[] = "invalid stoul argument";
inline constexpr char kCodeOutOfRange[] = "stoul argument out of range";
}  // namespace msg

namespace step {
// A status of 5 here reads "SDK初期化 (SDK code 5)".
inline constexpr char kInitialise[] = "SDK初期化";
inline constexpr char kShutdown[] = "SDK終了";
inline constexpr char kOpen[] = "RAW読み込み";
inline constexpr char kClose[] = "セッション終了";
inline constexpr char kShotSettings[] = "撮影時設定";
inline constexpr char kCapabilities[] = "対応機能取得";
inline constexpr char kImageInfo[] = "画像情報取得";
inline constexpr char kPictureControlList[] = "Picture Control一覧取得";
inline constexpr char kAutoWhiteBalance[] = "自動ホワイトバランス";
inline constexpr char kWbQuality[] = "自動WB解析画質";
inline constexpr char kWbImageInfo[] = "自動WB画像情報取得";
inline constexpr char kWbWriteSize[] = "自動WB解析寸法";
inline constexpr char kWbReadBack[] = "自動WB解析情報";
inline constexpr char kWbDevelop[] = "自動WB解析";
inline constexpr char kWbTemperature[] = "自動WB色温度取得";
inline constexpr char kWbTint[] = "自動WB色味取得";
inline constexpr char kQuality[] = "高画質設定";
inline constexpr char kExposure[] = "露出補正";
inline constexpr char kWhiteBalance[] = "ホワイトバランス";
inline constexpr char kPictureControl[] = "Picture Control";
inline constexpr char kNoiseReduction[] = "ノイズ低減";
inline constexpr char kActiveDLighting[] = "アクティブD-ライティング";
inline constexpr char kOutputProfile[] = "sRGB設定";
// Names the write that carries the preview size as well as the depth, so a refused size is
// reported under this step too.
inline constexpr char kDepth[] = "ビット深度設定";
inline constexpr char kDevelop[] = "RAW現像";
}  // namespace step

}  // namespace nefhost
