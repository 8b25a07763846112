// The top bar's 16-px line icons, drawn in the text colour.

const frame = { width: 16, height: 16, viewBox: "0 0 16 16", fill: "none", stroke: "currentColor", strokeWidth: 1.3, "aria-hidden": true } as const;

export const GridIcon = () => (
  <svg {...frame}>
    <rect x="2" y="2" width="5" height="5" />
    <rect x="9" y="2" width="5" height="5" />
    <rect x="2" y="9" width="5" height="5" />
    <rect x="9" y="9" width="5" height="5" />
  </svg>
);

export const ContactSheetIcon = () => (
  <svg {...frame}>
    <rect x="4.5" y="1.5" width="9" height="10" />
    <path d="M2.5 4.5v10h9" />
  </svg>
);

export const CompareIcon = () => (
  <svg {...frame}>
    <rect x="1.5" y="2.5" width="13" height="11" />
    <path d="M8 2.5v11M6 8H3.5M4.5 6.8 3.2 8l1.3 1.2M10 8h2.5M11.5 6.8 12.8 8l-1.3 1.2" />
  </svg>
);

export const FullscreenIcon = () => (
  <svg {...frame}>
    <path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4" />
  </svg>
);
