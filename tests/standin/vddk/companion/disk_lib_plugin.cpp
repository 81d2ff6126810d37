// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-in diskLibPlugin.dll: code at the offsets where the program corrects
// particular builds of the library, so a test sees each correction take
// effect by calling the function it changes. The library is this one
// object linked without runtime, so its code section starts at RVA 0x1000
// and ".org X - 0x1000" puts a byte at RVA X. The post-link step gives the
// image the hot-add-for-SATA build's checksum; tests copy it under other
// checksums for the other builds.
asm(R"(
  .text
  .globl standin_entry
standin_entry:
  mov $1, %eax
  ret

  # Two 2-byte jumps (RVA 0x8B26E, 0x8B27A) skip one bit each of the result:
  # 0 as built, bit 0 when the first is overwritten, bit 1 the second.
  .org 0x8B26A - 0x1000
  .globl standin_aio_check
standin_aio_check:
  xor %eax, %eax
  nop
  nop
  .byte 0xEB, 0x0A           # 0x8B26E: jmp 0x8B27A
  or $1, %eax
  .fill 7, 1, 0x90
  .byte 0xEB, 0x03           # 0x8B27A: jmp 0x8B27F
  or $2, %eax
  ret

  # The 6 bytes at RVA 0xE1E2E clear the result: 0 as built, 1 once they are no-ops.
  .org 0xE1E29 - 0x1000
  .globl standin_sata_check
standin_sata_check:
  mov $1, %eax
  .byte 0xB8, 0x00, 0x00, 0x00, 0x00, 0x90
  ret

  # The function the VM-search break point is planted on (RVA 0x122330): it
  # starts with the 3-byte "mov %rsp, %rax" the handler performs in its
  # place, and returns the string pointer it was given in RDX.
  .org 0x122330 - 0x1000
  .globl standin_vm_search
standin_vm_search:
  mov %rsp, %rax
  mov %rdx, %rax
  ret

  .section .drectve
  .ascii " -export:standin_aio_check -export:standin_sata_check -export:standin_vm_search"
)");
