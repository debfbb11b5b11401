// The application's logo: a sheet of paper branching into three sorted boxes
// on a violet-to-teal field, drawn on a 1024-unit grid.

import { useId } from "react";

export function AppLogo({ size }: { size: number }) {
  const gradientId = `tidyframe-logo-${useId().replace(/:/g, "")}`;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 1024 1024"
      role="img"
      aria-label="Tidyframe logo"
      style={{ display: "block", flexShrink: 0 }}
    >
      <defs>
        <linearGradient id={gradientId} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#AA77FC" />
          <stop offset="0.52" stopColor="#6843D5" />
          <stop offset="1" stopColor="#149EA8" />
        </linearGradient>
      </defs>
      <rect x="0" y="0" width="1024" height="1024" rx="230" fill="#101221" />
      <rect x="40" y="40" width="944" height="944" rx="196" fill={`url(#${gradientId})`} />
      {/* the branching path from the sheet to the three boxes */}
      <path
        d="M520 512 H620 M620 512 C660 512 660 330 720 330 H750 M620 512 H750 M620 512 C660 512 660 694 720 694 H750"
        fill="none"
        stroke="#FFFFFF"
        strokeOpacity="0.78"
        strokeWidth="30"
        strokeLinecap="round"
      />
      {/* the sheet with its folded corner and three text lines */}
      <path
        d="M220 250 Q220 220 250 220 H420 L520 320 V744 Q520 774 490 774 H250 Q220 774 220 744 Z"
        fill="#FFFFFF"
      />
      <path d="M420 220 V290 Q420 320 450 320 H520 Z" fill="#D9CCFB" />
      <rect x="272" y="420" width="190" height="34" rx="17" fill="#6843D5" opacity="0.75" />
      <rect x="272" y="500" width="150" height="34" rx="17" fill="#6843D5" opacity="0.55" />
      <rect x="272" y="580" width="170" height="34" rx="17" fill="#6843D5" opacity="0.4" />
      {/* the three sorted boxes */}
      <rect x="740" y="270" width="124" height="120" rx="30" fill="#FFFFFF" />
      <rect x="740" y="452" width="124" height="120" rx="30" fill="#C9F5E4" />
      <rect x="740" y="634" width="124" height="120" rx="30" fill="#5FD9B4" />
    </svg>
  );
}
