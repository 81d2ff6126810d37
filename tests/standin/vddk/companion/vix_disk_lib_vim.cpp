// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-in vixDiskLibVim.dll: a build no correction table knows. Its image
// is as large as the other stand-ins' so a wrongly applied row would land
// inside it and show; the post-link step writes the image's own checksum.
asm(R"(
  .text
  .globl standin_entry
standin_entry:
  mov $1, %eax
  ret
  .globl standin_vim_probe
standin_vim_probe:
  mov $1, %eax
  ret
  .org 0x122340 - 0x1000, 0xCC

  .section .drectve
  .ascii " -export:standin_vim_probe"
)");
