// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-in libcurl.dll with code at the two offsets the DNS initialisation
// rewrites; one object linked without runtime, so ".org X - 0x1000" puts a
// byte at RVA X. The post-link step gives it a checksum of a known build.
asm(R"(
  .text
  .globl standin_entry
standin_entry:
  mov $1, %eax
  ret

  # RVA 0x4822F holds a conditional jump that is never taken (result 1);
  # rewritten to "nop; jmp" it always is (result 2).
  .org 0x4822A - 0x1000
  .globl standin_dns_network_params
standin_dns_network_params:
  xor %eax, %eax
  test %eax, %eax
  nop
  .byte 0x0F, 0x85, 0x06, 0x00, 0x00, 0x00   # 0x4822F: jne 0x4823B
  mov $1, %eax
  ret
  mov $2, %eax
  ret

  # RVA 0x48DB0: result 1 as built, 0 once its first 5 bytes are "xor %eax, %eax" and no-ops.
  .org 0x48DB0 - 0x1000
  .globl standin_dns_registry
standin_dns_registry:
  .byte 0xB8, 0x01, 0x00, 0x00, 0x00
  ret

  .section .drectve
  .ascii " -export:standin_dns_network_params -export:standin_dns_registry"
)");
