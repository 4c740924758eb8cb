# Whether GSM 6.10's decoder state can be found from two warm-ups that meet:
# how often they meet, and how often in a state that is not the straight
# decode's.
sonolith_bench(gsm_settle_bench gsm_settle_bench.cpp LIBS sonolith_decoder qelplatform)
