// The few parts of jsdom's API the manual page's tests use (the package ships no types).
declare module "jsdom" {
  export class JSDOM {
    constructor(
      html: string,
      options?: { url?: string; runScripts?: "dangerously" | "outside-only"; beforeParse?: (window: Window) => void },
    );
    readonly window: Window & typeof globalThis;
  }
}
