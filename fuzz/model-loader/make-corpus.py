#!/usr/bin/env python3
"""Writes the ModelLoaderFuzzer's seed corpus (corpus/ beside this file):
a Whisper network 16 wide with one layer each side, 8 mels and 19 tokens,
in the fuzzer's input format (see ModelLoaderFuzzer.cpp), whole and in
the ways a file can be damaged. Run it again after changing it:
    python3 fuzz/model-loader/make-corpus.py
"""

import copy
import json
import pathlib

WIDTH, MELS, FEED_FORWARD, VOCABULARY = 16, 8, 16, 19
AUDIO, TEXT = 1500, 448

CONFIG = {
    "num_mel_bins": MELS, "d_model": WIDTH, "encoder_layers": 1, "decoder_layers": 1,
    "encoder_attention_heads": 1, "decoder_attention_heads": 1,
    "encoder_ffn_dim": FEED_FORWARD, "decoder_ffn_dim": FEED_FORWARD,
    "vocab_size": VOCABULARY, "max_source_positions": AUDIO, "max_target_positions": TEXT,
}
# Eight text tokens in GPT-2's byte alphabet ("Ġ" is the blank), then the end of text.
VOCAB = {"a": 0, "b": 1, "Ġa": 2, "Ġb": 3, "ab": 4, "Ã©": 5, "!": 6, "Ċ": 7, "<|endoftext|>": 8}
ADDED = {"<|startoftranscript|>": 9, "<|en|>": 10, "<|it|>": 11, "<|translate|>": 12, "<|transcribe|>": 13,
         "<|startoflm|>": 14, "<|startofprev|>": 15, "<|nospeech|>": 16, "<|notimestamps|>": 17, "<|0.00|>": 18}
GENERATION = {"alignment_heads": [[0, 0]], "lang_to_id": {"<|en|>": 10, "<|it|>": 11},
              "suppress_tokens": [1, 7], "begin_suppress_tokens": [2, 8]}


def shapes():
    """Every tensor the loader reads, in the order it lays them out."""
    d, f = WIDTH, FEED_FORWARD
    yield "model.encoder.conv1.weight", [d, MELS, 3]
    yield "model.encoder.conv1.bias", [d]
    yield "model.encoder.conv2.weight", [d, d, 3]
    yield "model.encoder.conv2.bias", [d]
    yield "model.encoder.embed_positions.weight", [AUDIO, d]
    for side, attentions in (("encoder", ["self_attn"]), ("decoder", ["self_attn", "encoder_attn"])):
        layer = f"model.{side}.layers.0"
        if side == "decoder":
            yield "model.decoder.embed_tokens.weight", [VOCABULARY, d]
            yield "model.decoder.embed_positions.weight", [TEXT, d]
        for attention in attentions:
            for projection in ("q_proj", "k_proj", "v_proj", "out_proj"):
                yield f"{layer}.{attention}.{projection}.weight", [d, d]
                if projection != "k_proj":
                    yield f"{layer}.{attention}.{projection}.bias", [d]
            yield f"{layer}.{attention}_layer_norm.weight", [d]
            yield f"{layer}.{attention}_layer_norm.bias", [d]
        yield f"{layer}.fc1.weight", [f, d]
        yield f"{layer}.fc1.bias", [f]
        yield f"{layer}.fc2.weight", [d, f]
        yield f"{layer}.fc2.bias", [d]
        yield f"{layer}.final_layer_norm.weight", [d]
        yield f"{layer}.final_layer_norm.bias", [d]
        yield f"model.{side}.layer_norm.weight", [d]
        yield f"model.{side}.layer_norm.bias", [d]


def header(dtype="F32"):
    width = {"F32": 4, "F16": 2, "BF16": 2}[dtype]
    tensors, at = {"__metadata__": {"format": "pt"}}, 0
    for name, shape in shapes():
        count = 1
        for size in shape:
            count *= size
        tensors[name] = {"dtype": dtype, "shape": shape, "data_offsets": [at, at + count * width]}
        at += count * width
    return tensors, at


def layers():
    """The 8-bit form's layers (rows, inputs) by name, the names the
    network's matrices side by side make."""
    d, f = WIDTH, FEED_FORWARD
    for side, attentions in (("encoder", ["self_attn"]), ("decoder", ["self_attn", "encoder_attn"])):
        layer = f"model.{side}.layers.0"
        for attention in attentions:
            if attention == "self_attn":
                yield f"{layer}.{attention}.q_proj+k_proj+v_proj", 3 * d, d
            else:
                yield f"{layer}.{attention}.q_proj", d, d
                yield f"{layer}.{attention}.k_proj+v_proj", 2 * d, d
            yield f"{layer}.{attention}.out_proj", d, d
        yield f"{layer}.fc1", f, d
        yield f"{layer}.fc2", d, f
    yield "model.decoder.embed_tokens", VOCABULARY, d


def converted_header():
    """The 8-bit form's header: the floats the network reads as they are,
    then each layer's packed bytes, scales, sums and biases, every tensor
    on a 64-byte boundary, as the program writes it."""
    tensors, at = {"__metadata__": {"formato": "trascrivi int8 2"}}, 0

    def add(name, dtype, shape, width):
        nonlocal at
        count = 1
        for size in shape:
            count *= size
        tensors[name] = {"dtype": dtype, "shape": shape, "data_offsets": [at, at + count * width]}
        at = (at + count * width + 63) // 64 * 64

    # What the layers hold is not kept as floats.
    in_layers = (".q_proj.", ".k_proj.", ".v_proj.", ".out_proj.", ".fc1.", ".fc2.", ".embed_tokens.")
    for name, shape in shapes():
        if any(part in name for part in in_layers):
            continue
        add(name, "F32", shape, 4)
    for name, rows, inputs in layers():
        padded, depth = (rows + 7) // 8 * 8, (inputs + 3) // 4 * 4
        add(f"{name}.int8", "I8", [padded, depth], 1)
        add(f"{name}.scale", "F32", [padded], 4)
        add(f"{name}.sum", "I32", [padded], 4)
        add(f"{name}.bias", "F32", [rows], 4)
    return tensors, at


def seed(settings, weights, config=CONFIG, vocab=VOCAB, added=ADDED, generation=GENERATION, unaligned=False):
    """The fuzzer pads the header to end the file on a page; an unaligned
    header gives its own length instead, one that leaves the data off a
    4-byte boundary."""
    text = json.dumps(weights, separators=(",", ":"))
    if unaligned:
        text += " " * ((1 - len(text)) % 4)
        settings += f" h={len(text)}"
    parts = [settings, text] + [json.dumps(part, ensure_ascii=False) for part in (config, vocab, added, generation)]
    return "\0".join(parts).encode()


def main():
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    corpus.mkdir(exist_ok=True)
    for old in corpus.iterdir():
        old.unlink()
    weights, size = header()
    seeds = {
        "good-float32": seed(f"{size}", weights),
        "good-int8": seed(f"{size} int8", weights),
        "good-encoded": seed(f"{size} int8 encode", weights),
        "good-unaligned": seed(f"{size}", weights, unaligned=True),
    }
    # The 8-bit form the installation keeps, whole and damaged: off its
    # boundary, a layer missing, of the older layout.
    eight, eight_size = converted_header()
    seeds["good-converted"] = seed(f"{eight_size} convertito", eight)
    seeds["converted-encoded"] = seed(f"{eight_size} convertito encode", eight)
    shifted = copy.deepcopy(eight)
    for offset in range(2):
        shifted["model.encoder.layers.0.fc1.int8"]["data_offsets"][offset] += 4
    seeds["converted-off-its-boundary"] = seed(f"{eight_size} convertito", shifted)
    missing = copy.deepcopy(eight)
    del missing["model.decoder.embed_tokens.sum"]
    seeds["converted-layer-missing"] = seed(f"{eight_size} convertito", missing)
    older = copy.deepcopy(eight)
    older["__metadata__"]["formato"] = "trascrivi int8 1"
    seeds["converted-older-layout"] = seed(f"{eight_size} convertito", older)
    for dtype in ("F16", "BF16"):
        typed, typed_size = header(dtype)
        seeds[f"good-{dtype.lower()}"] = seed(f"{typed_size} int8", typed)

    # The end of text among the added tokens; an English-only model.
    vocab = {k: v for k, v in VOCAB.items() if k != "<|endoftext|>"}
    seeds["end-of-text-added"] = seed(f"{size}", weights, vocab=vocab, added={**ADDED, "<|endoftext|>": 8})
    english = {k: v for k, v in GENERATION.items() if k != "lang_to_id"}
    seeds["english-only"] = seed(f"{size}", weights, generation=english)

    # Each of the damages that once crashed the program, in this small model.
    seeds["end-of-text-negative"] = seed(f"{size}", weights, vocab={**VOCAB, "<|endoftext|>": -1})
    seeds["token-2147483647"] = seed(f"{size}", weights, vocab={**VOCAB, "ab": 2147483647})
    huge = 1 << 62
    wide = copy.deepcopy(weights)
    for name in ("model.encoder.conv1.weight", "model.encoder.conv1.bias"):
        wide[name]["shape"][0] = huge
        wide[name]["data_offsets"][1] = wide[name]["data_offsets"][0]
    seeds["d-model-2-62"] = seed(f"{size}", wide, config={**CONFIG, "d_model": huge})
    long = copy.deepcopy(weights)
    long["model.decoder.embed_positions.weight"] = {"dtype": "F32", "shape": [huge, WIDTH], "data_offsets": [size, size]}
    seeds["text-positions-2-62"] = seed(f"{size}", long, config={**CONFIG, "max_target_positions": huge})

    # Numbers that do not fit: a header longer than the file, data cut short,
    # a negative size, a fractional token number, an alignment head outside.
    seeds["header-past-the-end"] = seed(f"{size} h=18446744073709551615", weights)
    seeds["data-cut-short"] = seed(f"{size // 2}", weights)
    negative = copy.deepcopy(weights)
    negative["model.encoder.conv1.bias"]["shape"] = [-1]
    seeds["negative-size"] = seed(f"{size}", negative)
    seeds["token-fraction"] = seed(f"{size}", weights, vocab={**VOCAB, "ab": 4.5})
    beyond = seed(f"{size}", weights).replace(b'"shape":[16]', b'"shape":[1e400]', 1)
    seeds["number-beyond-a-double"] = beyond
    seeds["alignment-head-outside"] = seed(f"{size}", weights, generation={**GENERATION, "alignment_heads": [[1, 0]]})
    for name, data in seeds.items():
        (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
