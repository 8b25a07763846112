// The two icons beside the thumbnail-size sliders: a small and a large square in an outline.

function SizeIcon({ side }: { side: number }) {
  const offset = (16 - side) / 2;
  return (
    <svg className="c-size-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <rect x={offset} y={offset} width={side} height={side} rx="1" fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

export const SmallSizeIcon = () => <SizeIcon side={5} />;
export const LargeSizeIcon = () => <SizeIcon side={13} />;
