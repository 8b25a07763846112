// Every part of the front end that fills a slot of another view registers it here, one line each.
// Imported once by main.tsx before the first render.

// import { slots } from "./slots";
export {};
