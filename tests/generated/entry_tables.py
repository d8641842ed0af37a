#!/usr/bin/env python3
"""Checks the entry tables a title build's glue carries, from outside the
translator: names, order and argument bytes against the libraries' entry lists
written here, and for each entry the build contains, its guest address and
code length against the linker's symbol of that name and its digest against
sha256sum of the bytes cut from the XBE.

usage: entry_tables.py <xbe> <elf> <generated_glue.cpp>
"""
import re
import struct
import subprocess
import sys

# The entries the title calls, as "name argument-bytes", in entry-number order.
GRAPHICS = [
    "D3DDevice_GetDeviceCaps 4", "D3DDevice_SetGammaRamp 8", "D3DDevice_GetGammaRamp 4",
    "D3DDevice_CreateTexture 28", "D3DDevice_CreateVolumeTexture 32", "D3DDevice_CreateImageSurface 16",
    "D3DDevice_SetTransform 8", "D3DDevice_GetTransform 8", "D3DDevice_SetMaterial 4", "D3DDevice_AddRef 0",
    "D3DDevice_Release 0", "D3DDevice_SetVerticalBlankCallback 4", "D3DDevice_BlockUntilVerticalBlank 0",
    "D3DDevice_GetTile 8", "D3DDevice_SetFlickerFilter 4", "D3DDevice_SetSoftDisplayFilter 4",
    "D3DDevice_Reset 4", "D3DDevice_SetRenderTarget 8", "D3DDevice_GetBackBuffer 12",
    "D3DDevice_CopyRects 20", "D3DDevice_GetDepthStencilSurface 4", "D3DDevice_SetViewport 4",
    "D3DDevice_SetLight 8", "D3DDevice_LightEnable 8", "D3DDevice_GetTexture2 8", "D3DDevice_SetTexture 8",
    "D3DDevice_SetIndices 8", "D3DDevice_IsBusy 0", "D3DDevice_SetTile 8", "D3DDevice_SetScissors 12",
    "D3DDevice_SetScreenSpaceOffset 8", "D3D_SetPushBufferSize 8", "Direct3D_CreateDevice 24",
    "D3DTexture_GetSurfaceLevel 12", "D3DTexture_LockRect 20", "D3DVolumeTexture_LockBox 20",
    "D3D_CreateTexture 36", "D3DSurface_GetDesc 8", "D3DSurface_LockRect 16",
    "D3D_CreateStandAloneSurface 16", "D3DDevice_SetRenderState_MultiSampleMode 4",
    "D3DDevice_SetRenderState_MultiSampleRenderTargetMode 4", "D3DDevice_SetRenderState_PSTextureModes 4",
    "D3DDevice_SetRenderState_Simple 0", "D3DDevice_SetRenderStateNotInline 8",
    "D3D_UpdateProjectionViewportTransform 0", "D3DDevice_SetRenderState_EdgeAntiAlias 4",
    "D3DDevice_SetRenderState_ShadowFunc 4", "D3DDevice_SetRenderState_FogColor 4",
    "D3DDevice_SetRenderState_CullMode 4", "D3DDevice_SetRenderState_FrontFace 4",
    "D3DDevice_SetRenderState_NormalizeNormals 4", "D3DDevice_SetRenderState_TextureFactor 4",
    "D3DDevice_SetRenderState_LineWidth 4", "D3DDevice_SetRenderState_Dxt1NoiseEnable 4",
    "D3DDevice_SetRenderState_ZBias 4", "D3DDevice_SetRenderState_LogicOp 4",
    "D3DDevice_SetRenderState_FillMode 4", "D3DDevice_SetRenderState_BackFillMode 4",
    "D3DDevice_SetRenderState_TwoSidedLighting 4", "D3DDevice_SetRenderState_VertexBlend 4",
    "D3DDevice_SetTextureState_TexCoordIndex 8", "D3DDevice_SetTextureState_BumpEnv 12",
    "D3DDevice_SetTextureState_BorderColor 8", "D3DDevice_SetTextureState_ColorKeyColor 8",
    "D3DDevice_SetTextureStageStateNotInline 12", "D3D_CommonSetDebugRegisters 0",
    "D3DDevice_SetRenderState_ZEnable 4", "D3DDevice_SetRenderState_StencilEnable 4",
    "D3DDevice_SetRenderState_StencilFail 4", "D3DDevice_SetRenderState_YuvEnable 4",
    "D3DDevice_SetRenderState_OcclusionCullEnable 4", "D3DDevice_SetRenderState_StencilCullEnable 4",
    "D3DDevice_SetRenderState_RopZCmpAlwaysRead 4", "D3DDevice_SetRenderState_RopZRead 4",
    "D3DDevice_SetRenderState_DoNotCullUncompressed 4", "D3DDevice_SetRenderState_MultiSampleAntiAlias 4",
    "D3DDevice_SetRenderState_MultiSampleMask 4", "D3DDevice_CreateVertexShader 16",
    "D3DDevice_SetStreamSource 12", "D3DDevice_LoadVertexShader 8", "D3DDevice_SelectVertexShader 8",
    "D3DDevice_SetShaderConstantMode 4", "D3DDevice_DeleteVertexShader 4", "D3DDevice_SetVertexShader 4",
    "D3DDevice_SetVertexShaderConstant 12", "CDevice_KickOff 0", "D3D_SetFence 4", "D3D_BlockOnTime 8",
    "D3D_MakeRequestedSpace_8 8", "D3DDevice_MakeSpace 0", "D3D_KickOffAndWaitForIdle 0",
    "D3D_BlockOnResource 4", "CDevice_FreeFrameBuffers 0", "CDevice_InitializeFrameBuffers 4",
    "D3DResource_GetType 4", "D3D_DestroyResource 4", "D3DResource_AddRef 4", "D3DResource_Release 4",
    "D3DResource_Register 8", "Get2DSurfaceDesc 12", "Lock2DSurface 24", "Lock3DSurface 20",
    "CMiniport_GetDisplayCapabilities 0", "D3DDevice_Clear 24", "CMiniport_CreateCtxDmaObject 20",
    "CMiniport_InitHardware 0", "D3D_LazySetPointParams 4", "CDevice_SetStateVB 4", "CDevice_SetStateUP 0",
    "D3DDevice_Swap 4", "D3DDevice_DrawVerticesUP 16", "D3DDevice_DrawIndexedVerticesUP 20",
    "D3DDevice_DrawVertices 12", "D3DDevice_DrawIndexedVertices 12", "D3DDevice_SetVertexData2f 12",
    "D3DDevice_SetVertexData4f 20", "D3DDevice_Begin 4", "D3DDevice_End 0", "D3DDevice_CreateIndexBuffer 20",
    "D3DDevice_CreateVertexBuffer 20", "D3DVertexBuffer_Lock 20", "D3D_GetAdapterModeCount 4",
    "D3D_EnumAdapterModes 12", "D3D_GetDeviceCaps 12", "D3D_CheckDeviceFormat 24",
    "D3D_AllocContiguousMemory 8", "D3DDevice_CreatePixelShader 8", "D3DDevice_DeletePixelShader 4",
    "D3DDevice_SetPixelShader 4", "D3DDevice_SetPixelShaderConstant 12",
]
AUDIO = [
    "IDirectSound_AddRef 4", "IDirectSound_Release 4", "IDirectSoundBuffer_Unlock 20",
    "IDirectSoundBuffer_AddRef 4", "IDirectSoundBuffer_Release 4", "IDirectSound_GetCaps 8",
    "IDirectSound_GetSpeakerConfig 8", "IDirectSound_DownloadEffectsImage 20",
    "IDirectSound_GetEffectData 20", "IDirectSound_SetEffectData 24", "IDirectSoundBuffer_SetVolume 8",
    "IDirectSoundBuffer_SetLFO 8", "IDirectSoundBuffer_SetEG 8", "IDirectSoundBuffer_SetFilter 8",
    "IDirectSoundBuffer_SetHeadroom 8", "IDirectSoundBuffer_SetMixBins 8", "IDirectSoundBuffer_Play 16",
    "IDirectSoundBuffer_Stop 4", "IDirectSoundBuffer_SetLoopRegion 12", "IDirectSoundBuffer_GetStatus 8",
    "IDirectSoundBuffer_GetCurrentPosition 12", "IDirectSoundBuffer_SetCurrentPosition 8",
    "IDirectSoundBuffer_Lock 32", "IDirectSound_CommitDeferredSettings 4",
    "IDirectSoundBuffer_SetFrequency 8", "IDirectSoundBuffer_SetAllParameters 12",
    "IDirectSoundBuffer_SetConeAngles 16", "IDirectSoundBuffer_SetConeOrientation 20",
    "IDirectSoundBuffer_SetConeOutsideVolume 12", "IDirectSoundBuffer_SetMaxDistance 12",
    "IDirectSoundBuffer_SetMinDistance 12", "IDirectSoundBuffer_SetMode 12",
    "IDirectSoundBuffer_SetPosition 20", "IDirectSoundBuffer_SetVelocity 20",
    "IDirectSoundBuffer_SetDistanceFactor 12", "IDirectSoundBuffer_SetDopplerFactor 12",
    "IDirectSoundBuffer_SetRolloffFactor 12", "IDirectSoundBuffer_SetI3DL2Source 12",
    "IDirectSound_SetAllParameters 12", "IDirectSound_SetDistanceFactor 12",
    "IDirectSound_SetDopplerFactor 12", "IDirectSound_SetOrientation 32", "IDirectSound_SetPosition 20",
    "IDirectSound_SetRolloffFactor 12", "IDirectSound_SetVelocity 20", "IDirectSound_SetI3DL2Listener 12",
    "IDirectSoundBuffer_SetBufferData 12", "IDirectSound_CreateSoundBuffer 16", "DirectSoundCreate 12",
    "ObjectAddRef 4",
]
INPUT = [
    "XInitDevices 8", "XGetDevices 4", "XGetDeviceChanges 12", "XInputOpen 16", "XInputClose 4",
    "XInputGetCapabilities 8", "XInputGetState 8", "XInputSetState 8", "XInputPoll 4",
]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_tables(path):
    text = open(path, encoding="utf-8").read()
    tables = {}
    for var in ("pilot_graphics_entries", "pilot_audio_entries", "pilot_input_entries"):
        m = re.search(r"\b" + var + r"\[\] = \{\n(.*?)\n\};", text, re.S)
        if not m:
            fail("no table " + var)
        rows = []
        for line in m.group(1).splitlines():
            g = re.fullmatch(r'\s*\{"(\w+)", 0x([0-9A-F]{8})u, (\d+)u, (\d+)u, (\d+)u, "([0-9a-f]*)"\},', line)
            i = re.fullmatch(r'\s*\{"(\w+)", (\d+)u, (\d+)u\},', line)
            if g:
                rows.append((g.group(1), int(g.group(2), 16), int(g.group(3)), int(g.group(4)), int(g.group(5)),
                             g.group(6)))
            elif i:
                rows.append((i.group(1), None, int(i.group(2)), None, int(i.group(3)), None))
            else:
                fail("unreadable row in %s: %s" % (var, line))
        tables[var] = rows
    return tables


def elf_symbols(path):
    d = open(path, "rb").read()
    if d[:4] != b"\x7fELF" or d[4] != 1:
        fail("not a 32-bit ELF file")
    shoff, = struct.unpack_from("<I", d, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", d, 0x2E)
    sections = [struct.unpack_from("<IIIIIIIIII", d, shoff + k * shentsize) for k in range(shnum)]
    symbols = {}
    for s in sections:
        if s[1] != 2:  # SHT_SYMTAB
            continue
        strtab = sections[s[6]]
        for k in range(s[5] // 16):
            name, value, size, info, other, shndx = struct.unpack_from("<IIIBBH", d, s[4] + 16 * k)
            end = d.index(b"\0", strtab[4] + name)
            symbols[d[strtab[4] + name:end].decode()] = (value, size)
    return symbols


def xbe_bytes(path, address, length):
    d = open(path, "rb").read()
    if d[:4] != b"XBEH":
        fail("not an XBE file")
    base, = struct.unpack_from("<I", d, 0x104)
    count, headers = struct.unpack_from("<II", d, 0x11C)
    for k in range(count):
        flags, vaddr, vsize, raw, rsize = struct.unpack_from("<IIIII", d, headers - base + 56 * k)
        if vaddr <= address and address + length <= vaddr + rsize:
            return d[raw + address - vaddr:raw + address - vaddr + length]
    fail("%08x+%d lies in no section's raw data" % (address, length))


def main():
    xbe, elf, glue = sys.argv[1:4]
    tables = read_tables(glue)
    symbols = elf_symbols(elf)
    present = {}
    for var, expected in (("pilot_graphics_entries", GRAPHICS), ("pilot_audio_entries", AUDIO),
                          ("pilot_input_entries", INPUT)):
        rows = tables[var]
        got = ["%s %d" % (r[0], r[2]) for r in rows]
        if got != expected:
            diff = next(k for k in range(max(len(got), len(expected)))
                        if k >= len(got) or k >= len(expected) or got[k] != expected[k])
            fail("%s differs at entry %d: %s" % (var, diff, got[diff:diff + 1]))
        present[var] = 0
        for name, address, argument_bytes, length, reserved, digest in rows:
            if reserved != 0:
                fail(name + ": reserved word not 0")
            if address is None:
                continue
            if address == 0:
                if length != 0 or digest != "":
                    fail(name + ": an entry the build lacks has a code length or digest")
                continue
            present[var] += 1
            if name not in symbols:
                fail(name + ": the image has no symbol of that name")
            value, size = symbols[name]
            if (value, size) != (address, length):
                fail("%s: table says %08x+%d, the linker %08x+%d" % (name, address, length, value, size))
            code = xbe_bytes(xbe, address, length)
            out = subprocess.run(["sha256sum"], input=code, capture_output=True, check=True).stdout.decode()
            if out.split()[0] != digest:
                fail("%s: digest %s, sha256sum %s" % (name, digest, out.split()[0]))
    if not present["pilot_graphics_entries"] or not present["pilot_audio_entries"]:
        fail("the build has no graphics or no audio entry to check")
    print("entry tables agree: %s" % present)


main()
