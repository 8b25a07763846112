// The names the Nikon develop panel shows for the SDK's setting codes.

export const AS_SHOT_LABEL = "撮影時設定";

const WHITE_BALANCE: Record<number, string> = {
  4096: "自動",
  256: "電球",
  512: "晴天",
  514: "曇天",
  513: "晴天日陰",
  1280: "フラッシュ",
};
const NOISE_REDUCTION: Record<number, string> = { 0: "なし", 4: "弱", 2: "標準", 3: "強" };
const ACTIVE_D_LIGHTING: Record<number, string> = {
  2: "なし",
  3: "弱",
  4: "標準",
  5: "強",
  6: "より強め1",
  7: "より強め2",
};
const PICTURE_CONTROL: Record<number, string> = {
  2: "スタンダード",
  3: "ニュートラル",
  4: "ビビッド",
  5: "モノクローム",
  6: "フラット",
  7: "オート",
  1158: "ポートレート",
  1223: "風景",
  1171: "リッチトーンポートレート",
  1620: "フラットモノクローム",
  1621: "ディープトーンモノクローム",
  32: "フレキシブルカラー",
  8: "ドリーム",
  9: "モーニング",
  10: "ポップ",
  11: "サンデー",
  12: "ソンバー",
  13: "ドラマ",
  14: "サイレンス",
  15: "ブリーチ",
  16: "メランコリック",
  17: "ピュア",
  18: "デニム",
  19: "トイ",
  20: "セピア",
  21: "ブルー",
  22: "レッド",
  23: "ピンク",
  24: "チャコール",
  25: "グラファイト",
  26: "バイナリー",
  27: "カーボン",
  28: "D2X MODE I",
  29: "D2X MODE II",
  30: "D2X MODE III",
};

export type NikonCodeField = "whiteBalance" | "pictureControl" | "noiseReduction" | "activeDLighting";

const TABLES: Record<NikonCodeField, Record<number, string>> = {
  whiteBalance: WHITE_BALANCE,
  pictureControl: PICTURE_CONTROL,
  noiseReduction: NOISE_REDUCTION,
  activeDLighting: ACTIVE_D_LIGHTING,
};

/** The label of a code; a code without one is shown by its number. */
export function codeLabel(field: NikonCodeField, code: number): string {
  if (code === 1) return AS_SHOT_LABEL;
  return TABLES[field][code] ?? `Picture Control ${code}`;
}

/** The exposure compensation as the panel writes it: two decimals and " EV". */
export function nikonExposureText(exposure: number): string {
  return `${exposure.toFixed(2)} EV`;
}
