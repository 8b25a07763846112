// The filmstrip's own scrollbar: a track with one thumb, moved by direct style changes so
// that scrolling never re-renders the strip.

import { useCallback, useEffect, useRef, type PointerEvent as ReactPointerEvent, type RefObject } from "react";

export const SCROLL_THUMB_MIN = 28;

export interface ThumbPlacement {
  visible: boolean;
  width: number;
  offset: number;
}

/** The thumb for a strip scrolled to `position`; hidden when everything fits. */
export function thumbPlacement(track: number, visibleWidth: number, total: number, position: number): ThumbPlacement {
  if (total <= visibleWidth || track === 0 || visibleWidth === 0 || total === 0) return { visible: false, width: 0, offset: 0 };
  const width = Math.max(SCROLL_THUMB_MIN, Math.min(track, (visibleWidth / total) * track));
  const room = track - width;
  const offset = Math.min(room, Math.max(0, (position / (total - visibleWidth)) * room));
  return { visible: true, width, offset };
}

/** The scroll position that centres the thumb on the pointer at `pointer` pixels into the track. */
export function positionForTrackPress(track: number, thumb: number, visibleWidth: number, total: number, pointer: number) {
  const room = track - thumb;
  const ratio = room > 0 ? Math.min(1, Math.max(0, (pointer - thumb / 2) / room)) : 0;
  return ratio * (total - visibleWidth);
}

export function FilmstripScrollbar({ scrollRef, totalWidth }: { scrollRef: RefObject<HTMLElement | null>; totalWidth: number }) {
  const trackRef = useRef<HTMLDivElement>(null);
  const thumbRef = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; position: number } | null>(null);
  const total = useRef(totalWidth);
  total.current = totalWidth;

  const update = useCallback(() => {
    const strip = scrollRef.current;
    const track = trackRef.current;
    const thumb = thumbRef.current;
    if (!strip || !track || !thumb) return;
    const placement = thumbPlacement(track.clientWidth, strip.clientWidth, total.current, strip.scrollLeft);
    thumb.style.display = placement.visible ? "" : "none";
    track.style.opacity = placement.visible ? "" : "0.3";
    track.style.pointerEvents = placement.visible ? "" : "none";
    if (placement.visible) {
      thumb.style.width = `${placement.width}px`;
      thumb.style.transform = `translateX(${placement.offset}px)`;
    }
  }, [scrollRef]);

  useEffect(() => {
    const strip = scrollRef.current;
    const track = trackRef.current;
    if (!strip || !track) return;
    const onScroll = () => {
      if (!drag.current) update();
    };
    strip.addEventListener("scroll", onScroll, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    observer?.observe(strip);
    observer?.observe(track);
    update();
    return () => {
      strip.removeEventListener("scroll", onScroll);
      observer?.disconnect();
    };
  }, [scrollRef, update]);

  useEffect(update, [totalWidth, update]);

  const onThumbDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    const strip = scrollRef.current;
    if (!strip) return;
    event.stopPropagation();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { x: event.clientX, position: strip.scrollLeft };
  };

  const onThumbMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    const strip = scrollRef.current;
    const track = trackRef.current;
    const thumb = thumbRef.current;
    if (!start || !strip || !track || !thumb) return;
    const room = track.clientWidth - thumb.offsetWidth;
    const range = total.current - strip.clientWidth;
    const position = start.position + (room > 0 ? ((event.clientX - start.x) / room) * range : 0);
    strip.scrollLeft = Math.min(range, Math.max(0, position));
    update();
  };

  const onThumbUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    drag.current = null;
    update();
  };

  const onTrackDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    const strip = scrollRef.current;
    const track = trackRef.current;
    const thumb = thumbRef.current;
    if (!strip || !track || !thumb || event.target === thumb) return;
    const pointer = event.clientX - track.getBoundingClientRect().left;
    strip.scrollLeft = positionForTrackPress(track.clientWidth, thumb.offsetWidth, strip.clientWidth, total.current, pointer);
    update();
  };

  return (
    <div
      ref={trackRef}
      className="p-filmstrip__track"
      role="scrollbar"
      aria-orientation="horizontal"
      aria-label="Thumbnail scrollbar"
      aria-valuemin={0}
      aria-valuemax={100}
      onPointerDown={onTrackDown}
    >
      <div
        ref={thumbRef}
        className="p-filmstrip__thumb"
        onPointerDown={onThumbDown}
        onPointerMove={onThumbMove}
        onPointerUp={onThumbUp}
        onPointerCancel={onThumbUp}
      />
    </div>
  );
}
