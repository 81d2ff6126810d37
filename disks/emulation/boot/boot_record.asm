; SPDX-License-Identifier: GPL-3.0-or-later
; The boot program of the emulated boot records: 440 bytes in front of the
; disk signature and the partition table. It moves itself out of the way,
; finds the one active partition, loads its first sector to 0x7C00 (LBA
; reads when the BIOS has them, CHS from the BIOS geometry otherwise),
; measures it when a TCG BIOS is present and jumps to it with DL the boot
; drive and DS:SI the active entry, as chained boot sectors expect.
; boot_program.h is generated from this file; a test reassembles it.

bits 16
cpu 386
org 0x0600

LOAD     equ 0x7C00
TABLE    equ 0x0600 + 446
SIG      equ 0x0600 + 510

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOAD
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, LOAD
        mov     di, 0x0600
        mov     cx, 256
        rep     movsw
        jmp     0:relocated

relocated:
        mov     [drive], dl
        ; Exactly one entry may be active; any status but 0 and 0x80 is damage.
        mov     si, TABLE
        xor     bp, bp
        mov     cx, 4
.scan:  mov     al, [si]
        cmp     al, 0x80
        jne     .notActive
        test    bp, bp
        jnz     invalid
        mov     bp, si
        jmp     .next
.notActive:
        test    al, al
        jnz     invalid
.next:  add     si, 16
        loop    .scan
        test    bp, bp
        jz      invalid

        mov     eax, [bp + 8]
        mov     [dap.lba], eax
        mov     byte [tries], 4
readLoop:
        ; Extended reads when the BIOS offers them for this drive.
        mov     ah, 0x41
        mov     bx, 0x55AA
        mov     dl, [drive]
        int     0x13
        jc      .chs
        cmp     bx, 0xAA55
        jne     .chs
        test    cl, 1
        jz      .chs
        mov     ah, 0x42
        mov     dl, [drive]
        mov     si, dap
        int     0x13
        jnc     loaded
        jmp     .retry
.chs:   mov     ah, 0x08
        mov     dl, [drive]
        xor     di, di
        int     0x13
        jc      .retry
        and     cx, 0x3F
        jz      .retry
        movzx   ebx, cx                 ; sectors per track
        movzx   edi, dh
        inc     edi                     ; heads
        mov     eax, [dap.lba]
        xor     edx, edx
        div     ebx                     ; eax = track, edx = sector - 1
        mov     cl, dl
        inc     cl
        xor     edx, edx
        div     edi                     ; eax = cylinder, edx = head
        cmp     eax, 1023
        ja      error
        mov     dh, dl
        mov     ch, al
        shl     ah, 6
        or      cl, ah
        mov     ax, 0x0201
        mov     bx, LOAD
        mov     dl, [drive]
        int     0x13
        jnc     loaded
.retry: xor     ah, ah
        mov     dl, [drive]
        int     0x13
        dec     byte [tries]
        jnz     readLoop
        jmp     error

loaded:
        cmp     word [LOAD + 510], 0xAA55
        jne     missing
        ; A TCG BIOS measures what it is about to run into PCR 8.
        mov     ax, 0xBB00
        int     0x1A
        test    eax, eax
        jnz     .go
        cmp     ebx, 0x41504354
        jne     .go
        mov     eax, 0xBB07
        mov     ecx, 512
        mov     edx, 8
        xor     esi, esi
        mov     di, LOAD
        int     0x1A
.go:    mov     si, bp
        mov     dl, [drive]
        jmp     0:LOAD

invalid:
        mov     si, msgInvalid
        jmp     print
error:
        mov     si, msgError
        jmp     print
missing:
        mov     si, msgMissing
print:  lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     print
halt:   hlt
        jmp     halt

msgInvalid:     db "Invalid partition table", 13, 10, 0
msgError:       db "Error loading operating system", 13, 10, 0
msgMissing:     db "Missing operating system", 13, 10, 0

dap:            db 16, 0
                dw 1
                dw LOAD, 0
.lba:           dd 0, 0
drive:          db 0
tries:          db 0

        times 440 - ($ - $$) db 0
